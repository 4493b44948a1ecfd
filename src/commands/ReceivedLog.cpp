#include "commands/ReceivedLog.h"

#include <algorithm>

#include "platform/files/Files.h"

using namespace platform;

namespace ReceivedLog {

const char* const FileName = ".tidewell-received";

namespace {

// One line per event: "+" and the name when received, "-" and the name when
// done. A last line without its line break was cut by a crash and is not read.
std::string PathIn(const std::string& dir) { return dir + "\\" + FileName; }

// A received name is a bare, visible file name: handling one deletes the
// file of that name in the directory.
bool IsBareName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\\r\n") == std::string::npos;
}

bool Usable(const std::string& dir, const std::string& name) { return !dir.empty() && IsBareName(name); }

bool Append(const std::string& dir, char kind, const std::string& name, bool durable) {
  const std::string path = PathIn(dir);
  // A line that a crash cut off goes first, so that it cannot become the
  // start of a line.
  std::string data;
  if (ReadFileBytes(path, data) && !data.empty() && data.back() != '\n' &&
      !ReplaceFileDurably(path, data.substr(0, data.rfind('\n') + 1)))
    return false;
  std::string record(1, kind);
  record.append(name);
  record.push_back('\n');
  return AppendFileBytes(path, record, durable);
}

}  // namespace

bool Add(const std::string& dir, const std::string& name) { return Usable(dir, name) && Append(dir, '+', name, true); }

void Done(const std::string& dir, const std::string& name) {
  if (Usable(dir, name)) Append(dir, '-', name, false);
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  std::string data;
  if (dir.empty() || !ReadFileBytes(PathIn(dir), data)) return names;
  size_t at = 0;
  for (size_t eol; (eol = data.find('\n', at)) != std::string::npos; at = eol + 1) {
    const std::string line = data.substr(at, eol - at);
    if (line.size() < 2) continue;
    const std::string name = line.substr(1);
    if (!IsBareName(name)) continue;
    if (line[0] == '+') {
      names.push_back(name);
    } else if (line[0] == '-') {
      const auto it = std::find(names.begin(), names.end(), name);
      if (it != names.end()) names.erase(it);
    }
  }
  return names;
}

void Compact(const std::string& dir) {
  if (dir.empty() || !FileExists(PathIn(dir))) return;
  const std::vector<std::string> names = Listed(dir);
  if (names.empty()) {
    DeleteFile(PathIn(dir));
    return;
  }
  std::string data;
  for (const std::string& n : names) data += "+" + n + "\n";
  ReplaceFileDurably(PathIn(dir), data);
}

}  // namespace ReceivedLog
