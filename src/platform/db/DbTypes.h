#pragma once
// What the database classes share: their error, the field types and the
// stored field definitions of a table.

#include <string>
#include <vector>

#include "platform/app/Exceptions.h"

namespace platform {

// A failure of the database engine or of a database operation.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

enum class TFieldType { Unknown, DateTime, Integer, Smallint, Float, String, Boolean };

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::Unknown;
  int Size = 0;  // String(n): n
};

class TFieldDefs {
 public:
  void Add(const std::string& name, TFieldType type, int size = 0) { items_.push_back({name, type, size}); }
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const TFieldDef& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  const std::vector<TFieldDef>& Items() const { return items_; }

 private:
  std::vector<TFieldDef> items_;
};

// The declared column type of a field: "DateTime", "Integer", "Smallint",
// "Float", "String(20)", "Boolean".
std::string DeclaredType(const TFieldDef& def);

}  // namespace platform
