#pragma once
// TQuery: an SQL statement on a database, given as lines of text. Values go
// in only through placeholders ":Name", which are numbered by their place in
// the text: parameter i is the i-th placeholder, and a name that occurs twice
// is two parameters. Nothing is ever pasted into the statement text.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/locale/DateTime.h"

struct sqlite3_stmt;

namespace platform {

class TParam {
 public:
  std::string Name;
  TFieldType DataType = TFieldType::Unknown;

  // A date-time is stored as "2001-06-15 14:30:05.000".
  void SetDateTime(TDateTime value);
  void SetInteger(int32_t value);
  // A value outside the 16-bit range is kept whole (the storage holds it).
  void SetSmallInt(int32_t value);
  void SetFloat(double value);
  // Stored as valid UTF-8 (see StoredText).
  void SetString(const std::string& value);
  void SetBoolean(bool value);
  // NULL, keeping the type.
  void SetNull();

  bool IsNull() const { return null_; }
  bool Assigned() const { return assigned_; }

 private:
  friend class TQuery;
  bool assigned_ = false;
  bool null_ = true;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

class TQuery;

// One column of the current row.
class TField {
 public:
  TField(const TQuery* query, int index) : query_(query), index_(index) {}
  bool IsNull() const;
  // NULL reads as "".
  std::string AsString() const;
  // NULL reads as 0; a text that is no whole number raises EConvertError.
  int32_t AsInteger() const;

 private:
  const TQuery* query_;
  int index_;
};

class TQuery : public TDataSet {
 public:
  // A query made with a database as its owner is deleted with it.
  explicit TQuery(TObject* owner = nullptr);
  ~TQuery() override;
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // The statement, one line per entry, joined by line breaks. A change closes
  // and unprepares the query and makes its parameters anew.
  TStringList SQL;

  int ParamCount();
  TParam& Params(int index);
  // The first parameter of that name (without regard to case).
  TParam& ParamByName(const std::string& name);

  // Compiles the statement (once; ExecSQL and Open use it again and again).
  // A text that the query had before reuses what was compiled for it.
  void Prepare();
  void Unprepare();
  bool Prepared() const { return stmt_ != nullptr; }
  // Binds the parameters and runs the statement to its end.
  void ExecSQL();
  // Binds the parameters and reads the first row of the result. The
  // statement reads one row ahead: once the last row is read, it is done
  // and holds the table no longer (no snapshot kept, so the writes that
  // follow are checkpointed as usual), while that row stays readable.
  void Open();
  bool Active() const override { return active_; }
  bool Eof() const { return eof_; }
  void Next();
  // Stops reading; the statement stays prepared.
  void Close() override;
  TField FieldByName(const std::string& name) const;
  bool IsQuery() const override { return true; }

 protected:
  void DatabaseClosing() override;

 private:
  friend class TField;
  void ParseParams();
  // Unprepares and finalizes every kept statement.
  void Release();
  void Bind();
  // Steps the statement: true at a row; at the end it is reset.
  bool StepAhead();
  // Makes the row the statement stands at the current row (Eof when none)
  // and steps ahead.
  void Fetch();
  std::string Text() const;

  TObject* owner_ = nullptr;
  TDatabase* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string stmtText_;  // the text stmt_ was compiled from
  // Statements compiled for earlier texts, the latest first.
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
  std::string compiled_;  // the text with numbered placeholders
  std::vector<TParam> params_;
  bool dirty_ = true;
  bool active_ = false;
  bool eof_ = true;
  bool ahead_ = false;  // the statement stands at a row not yet fetched
  // The current row, column by column.
  struct Cell {
    int type = 0;
    int64_t integer = 0;
    double real = 0;
    std::string text;
  };
  std::vector<Cell> row_;
};

}  // namespace platform
