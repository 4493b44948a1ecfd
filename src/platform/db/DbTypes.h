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
  // What the caller may do about it: a table file that is missing can be
  // made; one that is damaged (no database, or one that the engine finds
  // malformed) will not be read by trying again.
  enum class TCause { Other, Missing, Damaged };
  explicit EDatabaseError(std::string message, TCause cause = TCause::Other)
      : Exception(std::move(message)), Cause(cause) {}
  TCause Cause;
};

enum class TFieldType { Unknown, DateTime, Integer, Smallint, Float, String, Boolean };

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::Unknown;
  int Size = 0;  // a text of at most n characters: n
};

// A list of stored definitions.
template <class Def>
class TDefList {
 public:
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const Def& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  const std::vector<Def>& Items() const { return items_; }

 protected:
  std::vector<Def> items_;
};

class TFieldDefs : public TDefList<TFieldDef> {
 public:
  void Add(const std::string& name, TFieldType type, int size = 0) { items_.push_back({name, type, size}); }
};

// An index of a table: its name and its columns, in order.
struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
};

class TIndexDefs : public TDefList<TIndexDef> {
 public:
  void Add(const std::string& name, std::vector<std::string> fields) { items_.push_back({name, std::move(fields)}); }
};

// The declared column type of a field: "DateTime", "Integer", "Smallint",
// "Float", "VarChar(20)" (SQLite's TEXT affinity: a text is stored exactly as
// given), "Boolean".
std::string DeclaredType(const TFieldDef& def);

}  // namespace platform
