/*
 * Keeps an append-only log of added and finished names in a download directory and replays it to
 * find what is still open. Adding and finishing only append lines; the replay pairs each "-" with
 * the oldest open "+" of its name. Compaction runs that replay and replaces the log with its
 * result, so the next replay gives the same list. With an empty directory name nothing is read or
 * written.
 */
#include "commands/ReceivedLog.h"

#include <deque>
#include <unordered_map>

#include "platform/files/Files.h"

using namespace platform;

namespace ReceivedLog {

const char* const FileName = ".tidewell-received";

namespace {

// One line per event: "+" and the name when added, "-" and the name when
// done. A last line without its line break was cut by a crash and is not
// read; nor is a line far longer than any name.
constexpr size_t kMaxLine = 4096;

std::string PathIn(const std::string& dir) { return dir + "\\" + FileName; }

bool Usable(const std::string& dir, const std::string& name) { return !dir.empty() && IsBareName(name); }

}  // namespace

bool IsBareName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\\r\n") == std::string::npos;
}

bool Add(const std::string& dir, const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    // One unusable name refuses the whole batch here, before any of it reaches the file.
    if (!Usable(dir, name)) return false;
    lines += "+" + name + "\n";
  }
  // An empty batch counts as success and leaves the file alone.
  return lines.empty() || AppendLines(PathIn(dir), lines, true);
}

bool Add(const std::string& dir, const std::string& name) { return Add(dir, std::vector<std::string>{name}); }

void Done(const std::string& dir, const std::string& name) {
  if (Usable(dir, name)) AppendLines(PathIn(dir), "-" + name + "\n", false);
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> order;
  std::vector<bool> done;
  std::unordered_map<std::string, std::deque<size_t>> open;  // name -> its entries in order not yet done
  if (dir.empty()) return order;
  ReadLines(PathIn(dir), kMaxLine, [&](const std::string& line) {
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return;
    std::string name = line.substr(1);
    if (!IsBareName(name)) return;
    if (line[0] == '+') {
      // Positions are queued per name, so that repeated names stay apart. After +a, +b, +a, -a the
      // queue of a held 0 and 2, the mark takes 0, and the result is b, a.
      open[name].push_back(order.size());
      order.push_back(std::move(name));
      done.push_back(false);
    } else if (const auto it = open.find(name); it != open.end() && !it->second.empty()) {
      done[it->second.front()] = true;
      it->second.pop_front();
    }
  });
  std::vector<std::string> names;
  for (size_t i = 0; i < order.size(); ++i)
    if (!done[i]) names.push_back(std::move(order[i]));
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
  ReplaceFile(PathIn(dir), data, true);
}

std::string Problem(const std::string& dir) {
  std::string error;
  if (dir.empty()) return error;
  // The lines themselves are dropped: the pass only shows whether reading works. Appending is
  // tried only after a good read, so a read error is the one reported.
  if (ReadLines(
          PathIn(dir), kMaxLine, [](const std::string&) {}, &error))
    CanAppendLines(PathIn(dir), error);
  return error;
}

}  // namespace ReceivedLog
