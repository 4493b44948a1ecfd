#pragma once
// An ordered list of text lines, with a change notification for the widget
// that shows it.

#include <functional>
#include <string>
#include <vector>

namespace platform {

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return items_; }

  void Add(std::string line);
  void Insert(int index, std::string line);
  // An index outside the list removes nothing.
  void Delete(int index);
  void Clear();
  // Ascending, without regard to case, in the user locale's collation.
  void Sort();
  int IndexOf(const std::string& line) const;

  // Called after every change, with the kind of change and its index.
  enum class Change { Added, Inserted, Deleted, Cleared, Reordered };
  std::function<void(Change, int index)> OnChange;

 private:
  void Changed(Change c, int index) {
    if (OnChange) OnChange(c, index);
  }
  std::vector<std::string> items_;
};

}  // namespace platform
