#pragma once
// The files of one directory that match one mask, by name and by file time.
// Read once and then kept in step with the deletions and copies that the
// caller makes, so that repeated clean-ups of one directory need no new
// directory search. A change by anyone else is seen through the directory's
// change time: one made after the caller's last own change makes the next
// Refresh read the directory again.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/Files.h"

class TDirectoryIndex {
 public:
  TDirectoryIndex(std::string directory, std::string mask);

  const std::string& Directory() const { return directory_; }
  const std::string& Mask() const { return mask_; }
  // Whether the name is one that the directory search for the mask yields.
  bool Covers(const std::string& directory, const std::string& name) const;

  // Reads the directory unless what was read is still its state.
  void Refresh();
  // The entries in the order of the directory search.
  const std::map<std::string, platform::TSearchRec>& Entries() const { return byName_; }
  // The names whose file time, in whole milliseconds, lies before the
  // cut-off, oldest first.
  std::vector<std::string> OlderThan(int64_t cutoffMs) const;
  // The name as it lies in the directory: the name itself, else the first
  // in name order that differs from it only in case; false when none does.
  bool Find(const std::string& name, std::string& found) const;
  void Remove(const std::string& name);
  // Takes the named file in as it now lies in the directory (or out, when
  // it is gone).
  void Update(const std::string& name);
  // The caller's own changes are done: the directory's present state is what
  // the index holds.
  void Settle();

  // The file time in whole milliseconds, as the cut-off is compared.
  static int64_t TimeMs(const platform::TSearchRec& rec);

 private:
  void Put(platform::TSearchRec rec);

  std::string directory_, mask_;
  std::map<std::string, platform::TSearchRec> byName_;
  std::set<std::pair<int64_t, std::string>> byTime_;
  std::map<std::string, std::set<std::string>> byUpper_;  // upper-cased name -> names
  bool read_ = false;
  int64_t stamp_ = -1;
};
