#include "commands/UnpackedFiles.h"

#include <set>

#include "platform/files/Files.h"
#include "platform/locale/Locale.h"

using namespace platform;

namespace UnpackedFiles {

const char* const FileName = ".tidewell-unpacked";

namespace {

std::string PathIn(const std::string& dir) { return dir + "\\" + FileName; }

// Only bare, visible names: removing one deletes the file of that name.
bool IsBareName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\\r\n") == std::string::npos;
}

std::string Lines(const std::vector<std::string>& names) {
  std::string data;
  for (const std::string& n : names)
    if (IsBareName(n)) data += n + "\n";
  return data;
}

}  // namespace

void Add(const std::string& dir, const std::vector<std::string>& names) {
  const std::string data = Lines(names);
  if (!dir.empty() && !data.empty()) AppendFileBytes(PathIn(dir), data, false);
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  std::string data;
  if (dir.empty() || !ReadFileBytes(PathIn(dir), data)) return names;
  std::set<std::string> seen;
  size_t at = 0;
  // A last line without its line break was cut off and is not read.
  for (size_t eol; (eol = data.find('\n', at)) != std::string::npos; at = eol + 1) {
    const std::string name = data.substr(at, eol - at);
    if (IsBareName(name) && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

void Keep(const std::string& dir, const std::vector<std::string>& names) {
  if (dir.empty() || !FileExists(PathIn(dir))) return;
  const std::string data = Lines(names);
  if (data.empty())
    DeleteFile(PathIn(dir));
  else
    ReplaceFileDurably(PathIn(dir), data);
}

}  // namespace UnpackedFiles
