/*
 * Keeps three views of one directory listing in step: records by exact name, pairs of time and
 * name, and spellings grouped under their upper-cased name. Refresh empties and refills them
 * through Put; Remove and Update change single entries. A caller refreshes, queries, reports its
 * own deletions and copies, then calls Settle so that these cause no new search.
 */
#include "commands/DirectoryIndex.h"

#include <cmath>

#include "platform/locale/DateTime.h"
#include "platform/locale/Locale.h"

using namespace platform;

TDirectoryIndex::TDirectoryIndex(std::string directory, std::string mask)
    : directory_(std::move(directory)), mask_(std::move(mask)) {}

bool TDirectoryIndex::Covers(const std::string& directory, const std::string& name) const {
  return MapPath(directory) == MapPath(directory_) && !name.empty() && name[0] != '.' && MatchesMask(name, mask_);
}

int64_t TDirectoryIndex::TimeMs(const TSearchRec& rec) { return std::llround(rec.Time * MSecsPerDay); }

void TDirectoryIndex::Refresh() {
  // A negative stamp never counts as current, so the directory is then read on every call.
  if (read_ && stamp_ >= 0 && DirectoryChangeStamp(directory_) == stamp_) return;
  // The stamp first: a change made during the search is seen by the next look.
  stamp_ = DirectoryChangeStamp(directory_);
  byName_.clear();
  byTime_.clear();
  byUpper_.clear();
  for (TSearchRec& rec : FindFiles(directory_ + "\\" + mask_)) Put(std::move(rec));
  read_ = true;
}

std::vector<std::string> TDirectoryIndex::OlderThan(int64_t cutoffMs) const {
  std::vector<std::string> names;
  for (const auto& [ms, name] : byTime_) {
    // The pairs are sorted by time, so the first one not older ends the search: with cut-off 1000,
    // times 900 and 1000 give only the first.
    if (ms >= cutoffMs) break;
    names.push_back(name);
  }
  return names;
}

bool TDirectoryIndex::Find(const std::string& name, std::string& found) const {
  if (byName_.count(name)) {
    found = name;
    return true;
  }
  const auto it = byUpper_.find(UpperCase(name));
  if (it == byUpper_.end() || it->second.empty()) return false;
  found = *it->second.begin();
  return true;
}

void TDirectoryIndex::Remove(const std::string& name) {
  const auto it = byName_.find(name);
  if (it == byName_.end()) return;
  // The key needs the stored record's time, so byName_ is erased last.
  byTime_.erase({TimeMs(it->second), name});
  const auto upper = byUpper_.find(UpperCase(name));
  if (upper != byUpper_.end()) {
    upper->second.erase(name);
    if (upper->second.empty()) byUpper_.erase(upper);
  }
  byName_.erase(it);
}

void TDirectoryIndex::Update(const std::string& name) {
  TSearchRec rec;
  const bool present = FindFile(directory_ + "\\" + name, rec) && MatchesMask(rec.Name, mask_);
  Remove(present ? rec.Name : name);
  if (present) Put(std::move(rec));
}

void TDirectoryIndex::Settle() {
  if (read_) stamp_ = DirectoryChangeStamp(directory_);
}

void TDirectoryIndex::Put(TSearchRec rec) {
  // Without this, a changed file time would leave the old pair in byTime_.
  Remove(rec.Name);
  byTime_.insert({TimeMs(rec), rec.Name});
  byUpper_[UpperCase(rec.Name)].insert(rec.Name);
  std::string name = rec.Name;
  byName_.insert_or_assign(std::move(name), std::move(rec));
}
