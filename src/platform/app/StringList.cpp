#include "platform/app/StringList.h"

#include <algorithm>

#include "platform/locale/Locale.h"

namespace platform {

void TStringList::Add(std::string line) {
  items_.push_back(std::move(line));
  Changed(Change::Added, Count() - 1);
}

void TStringList::Insert(int index, std::string line) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  items_.insert(items_.begin() + index, std::move(line));
  Changed(Change::Inserted, index);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Changed(Change::Deleted, index);
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed(Change::Cleared, 0);
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const std::string& a, const std::string& b) { return CompareTextLocale(a, b) < 0; });
  Changed(Change::Reordered, 0);
}

int TStringList::IndexOf(const std::string& line) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], line)) return i;
  return -1;
}

}  // namespace platform
