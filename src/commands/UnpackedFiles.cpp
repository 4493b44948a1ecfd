/*
 * Keeps a plain list of file names, one per line, in a hidden file of the download directory.
 * Adding appends without looking for duplicates; the listing drops them as it reads. Names that
 * are not bare and visible are filtered out both on writing and on reading.
 */
#include "commands/UnpackedFiles.h"

#include <set>

#include "commands/ReceivedLog.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"

using namespace platform;

namespace UnpackedFiles {

const char* const FileName = ".tidewell-unpacked";

namespace {

std::string PathIn(const std::string& dir) { return dir + "\\" + FileName; }

// A line far longer than any name is not read.
constexpr size_t kMaxLine = 4096;

std::string Lines(const std::vector<std::string>& names) {
  std::string data;
  for (const std::string& n : names)
    if (ReceivedLog::IsBareName(n)) data += n + "\n";
  return data;
}

}  // namespace

void Add(const std::string& dir, const std::vector<std::string>& names) {
  const std::string data = Lines(names);
  if (!dir.empty() && !data.empty()) AppendLines(PathIn(dir), data, false);
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  if (dir.empty()) return names;
  std::set<std::string> seen;
  ReadLines(PathIn(dir), kMaxLine, [&](const std::string& name) {
    if (ReceivedLog::IsBareName(name) && seen.insert(name).second) names.push_back(name);
  });
  return names;
}

void Keep(const std::string& dir, const std::vector<std::string>& names) {
  if (dir.empty() || !FileExists(PathIn(dir))) return;
  // The filter runs before the choice below, so a list holding only unusable names removes the
  // file just as an empty one does.
  const std::string data = Lines(names);
  if (data.empty())
    DeleteFile(PathIn(dir));
  else
    ReplaceFile(PathIn(dir), data, true);
}

}  // namespace UnpackedFiles
