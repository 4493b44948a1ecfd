/*
 * Runs one SQL statement with named placeholders and serves its rows. A change to SQL puts the
 * compiled statement away and marks the text for parsing; the next use of the parameters or
 * Prepare turns names into numbers, and Prepare compiles the result or takes it back from the kept
 * statements. ExecSQL and Open both close, prepare and bind, in that order, because values can be
 * bound only to a reset statement. Rows are copied into row_ while the engine is one step ahead,
 * and TField reads from that copy.
 */
#include "platform/db/Query.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>

#include "platform/db/StoredText.h"
#include "platform/locale/Locale.h"

namespace platform {

namespace {

// The cast matters: a negative char, as in non-ASCII text, is undefined for isalnum.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Parameter and column names are ASCII: compared without regard to case,
// without making upper-case copies.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  // Equal only when both end together, so "Id" does not match "Ids".
  return i == a.size() && !b[i];
}

// Compiled statements a query keeps for the texts it had before.
constexpr size_t kKeptStatements = 8;

}  // namespace

void TParam::SetDateTime(TDateTime value) {
  DataType = TFieldType::DateTime;
  text_ = DateTimeToIso(value);
  null_ = false;
  assigned_ = true;
}

void TParam::SetInteger(int32_t value) {
  DataType = TFieldType::Integer;
  int_ = value;
  null_ = false;
  assigned_ = true;
}

void TParam::SetSmallInt(int32_t value) {
  SetInteger(value);
  // Set after SetInteger, which would otherwise leave the type as Integer; SetBoolean follows the
  // same order.
  DataType = TFieldType::Smallint;
}

void TParam::SetFloat(double value) {
  DataType = TFieldType::Float;
  float_ = value;
  null_ = false;
  assigned_ = true;
}

void TParam::SetString(const std::string& value) {
  DataType = TFieldType::String;
  // The same conversion that tables apply to their older texts, so a bound value compares equal to
  // the stored one.
  text_ = StoredText(value);
  null_ = false;
  assigned_ = true;
}

void TParam::SetBoolean(bool value) {
  SetInteger(value ? 1 : 0);
  DataType = TFieldType::Boolean;
}

void TParam::SetNull() {
  // The old value stays in its member, but Bind looks at null_ first. A parameter never set is
  // refused there, so NULL has to be given explicitly.
  null_ = true;
  assigned_ = true;
}

TQuery::TQuery(TObject* owner) : owner_(owner) {
  if (auto* db = dynamic_cast<TDatabase*>(owner)) {
    db->Own(this);
    // Copied once; a later change of the owner's name is not followed.
    DatabaseName = db->DatabaseName;
  }
  SQL.OnChange = [this](TStringList::Change, int) {
    Unprepare();
    dirty_ = true;
  };
}

TQuery::~TQuery() {
  Release();
  // The cast reads the owner object, so a non-null owner must still exist here. TDatabase deletes
  // its queries within its own destructor body, where this holds.
  if (auto* db = dynamic_cast<TDatabase*>(owner_)) db->Disown(this);
}

std::string TQuery::Text() const {
  std::string text;
  for (int i = 0; i < SQL.Count(); ++i) {
    // The line break also ends a "--" comment, which would otherwise swallow the lines after it.
    if (i) text += '\n';
    text += SQL[i];
  }
  return text;
}

// Replaces each ":Name" outside quotes and comments by "?n", n counting the
// placeholders from 1 in the order of the text.
void TQuery::ParseParams() {
  // For example "a = :Id AND b = ':x' AND c = :Id" becomes "a = ?1 AND b = ':x' AND c = ?2" with
  // two parameters, both named Id.
  const std::string text = Text();
  std::vector<TParam> params;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n && text[j] != close) ++j;
      // A doubled quote inside a literal reads as two literals side by side, which copies the same
      // text. An unclosed one runs to the end.
      j = j < n ? j + 1 : n;
      out.append(text, i, j - i);
      i = j;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t j = text.find('\n', i);
      j = j == std::string::npos ? n : j;
      out.append(text, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t j = text.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.append(text, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && IsNameChar(text[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(text[j])) ++j;
      TParam p;
      p.Name = text.substr(i + 1, j - i - 1);
      params.push_back(std::move(p));
      // The size after the push is the 1-based number, matching the index plus one in Bind.
      out += "?" + std::to_string(params.size());
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  compiled_ = std::move(out);
  // Values set earlier are lost, and references got from Params or ParamByName before this no
  // longer hold.
  params_ = std::move(params);
  dirty_ = false;
}

int TQuery::ParamCount() {
  if (dirty_) ParseParams();
  return static_cast<int>(params_.size());
}

TParam& TQuery::Params(int index) {
  if (dirty_) ParseParams();
  if (index < 0 || index >= static_cast<int>(params_.size()))
    throw EDatabaseError("Parameter index " + std::to_string(index) + " out of range");
  return params_[static_cast<size_t>(index)];
}

TParam& TQuery::ParamByName(const std::string& name) {
  if (dirty_) ParseParams();
  // For a name that occurs twice, the later one is reached only through Params(index).
  for (TParam& p : params_)
    if (SameName(p.Name, name.c_str())) return p;
  throw EDatabaseError("Parameter '" + name + "' not found");
}

void TQuery::Prepare() {
  if (stmt_) return;
  TDatabase& db = ConnectedDatabase();
  if (dirty_) ParseParams();
  // Kept statements belong to the old connection, so all of them go when the name now leads to
  // another database.
  if (db_ && db_ != &db) Release();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != compiled_) continue;
    stmt_ = it->second;
    // A statement is either current or kept, never both, so that it is finalized once. db_ is
    // still set from its first compile.
    kept_.erase(it);
    stmtText_ = compiled_;
    return;
  }
  const char* tail = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db.Handle(), compiled_.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, &tail) != SQLITE_OK)
    RaiseSqliteError(db.Handle(), "Cannot prepare statement");
  // A text of blanks or comments compiles without error but gives no statement.
  if (!st) throw EDatabaseError("Cannot prepare statement: the statement is empty");
  // Only blanks and semicolons may follow the first statement; "DELETE FROM a; DELETE FROM b" is
  // refused, and so is a comment after the semicolon.
  for (; tail && *tail; ++tail) {
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
      sqlite3_finalize(st);
      throw EDatabaseError("Cannot prepare statement: more than one statement");
    }
  }
  stmt_ = st;
  stmtText_ = compiled_;
  db_ = &db;
  db.AddDataSet(this);
}

void TQuery::Unprepare() {
  Close();
  if (!stmt_) return;
  // Kept, reset and unbound, for a later Prepare of the same text.
  sqlite3_clear_bindings(stmt_);
  kept_.insert(kept_.begin(), {stmtText_, stmt_});
  stmt_ = nullptr;
  // Insertion is at the front, so the ninth entry pushes out the statement that was put away
  // longest ago.
  if (kept_.size() > kKeptStatements) {
    sqlite3_finalize(kept_.back().second);
    kept_.pop_back();
  }
}

void TQuery::Release() {
  Unprepare();
  for (auto& k : kept_) sqlite3_finalize(k.second);
  kept_.clear();
  if (db_) db_->RemoveDataSet(this);
  db_ = nullptr;
}

void TQuery::Bind() {
  sqlite3_clear_bindings(stmt_);
  for (size_t i = 0; i < params_.size(); ++i) {
    const TParam& p = params_[i];
    const int at = static_cast<int>(i) + 1;
    // Raised rather than binding NULL, so a forgotten value does not silently change the result.
    if (!p.assigned_) throw EDatabaseError("No value for parameter '" + p.Name + "'");
    int rc = SQLITE_OK;
    if (p.null_) {
      rc = sqlite3_bind_null(stmt_, at);
    } else {
      switch (p.DataType) {
        case TFieldType::Integer:
        case TFieldType::Smallint:
        case TFieldType::Boolean: rc = sqlite3_bind_int64(stmt_, at, p.int_); break;
        case TFieldType::Float: rc = sqlite3_bind_double(stmt_, at, p.float_); break;
        case TFieldType::DateTime:
        case TFieldType::String:
          // The engine copies the text, so the parameter may be changed while rows are still being
          // read.
          rc = sqlite3_bind_text(stmt_, at, p.text_.data(), static_cast<int>(p.text_.size()), SQLITE_TRANSIENT);
          break;
        case TFieldType::Unknown: rc = sqlite3_bind_null(stmt_, at); break;
      }
    }
    if (rc != SQLITE_OK) RaiseSqliteError(db_->Handle(), "Cannot set parameter '" + p.Name + "'");
  }
}

bool TQuery::StepAhead() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Message and cause are taken before the reset, while they still belong to this step.
  const std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_->Handle());
  const EDatabaseError::TCause cause = CauseOf(db_->Handle());
  sqlite3_reset(stmt_);
  if (rc == SQLITE_DONE) return false;
  // On failure the query counts as closed, so Next and FieldByName raise instead of showing a
  // stale row.
  active_ = false;
  eof_ = true;
  row_.clear();
  throw EDatabaseError(msg, cause);
}

void TQuery::Fetch() {
  row_.clear();
  // With two rows, Open copies row 1 and steps to row 2; the first Next copies row 2 and meets the
  // end; the second Next finds ahead_ false and sets Eof.
  eof_ = !ahead_;
  if (eof_) return;
  const int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    Cell c;
    // The type is read before the text, because the text conversion may change the value and leave
    // its type undefined.
    c.type = sqlite3_column_type(stmt_, i);
    c.integer = sqlite3_column_int64(stmt_, i);
    c.real = sqlite3_column_double(stmt_, i);
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    if (t) c.text.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
    row_.push_back(std::move(c));
  }
  // Only after the copy, since a step invalidates the column pointers.
  ahead_ = StepAhead();
}

void TQuery::ExecSQL() {
  Close();
  Prepare();
  Bind();
  for (;;) {
    const int rc = sqlite3_step(stmt_);
    // Rows that the statement returns are discarded.
    if (rc == SQLITE_ROW) continue;
    if (rc == SQLITE_DONE) break;
    const std::string msg = sqlite3_errmsg(db_->Handle());
    const EDatabaseError::TCause cause = CauseOf(db_->Handle());
    sqlite3_reset(stmt_);
    throw EDatabaseError(msg, cause);
  }
  sqlite3_reset(stmt_);
}

void TQuery::Open() {
  Close();
  Prepare();
  Bind();
  // Set before the first step, because StepAhead clears it again when that step fails.
  active_ = true;
  ahead_ = StepAhead();
  Fetch();
}

void TQuery::Next() {
  if (!active_) throw EDatabaseError("Query is not open");
  if (!eof_) Fetch();
}

void TQuery::Close() {
  if (stmt_) sqlite3_reset(stmt_);
  active_ = false;
  eof_ = true;
  ahead_ = false;
  row_.clear();
}

void TQuery::DatabaseClosing() { Release(); }

TField TQuery::FieldByName(const std::string& name) const {
  if (!active_) throw EDatabaseError("Query is not open");
  const int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* col = sqlite3_column_name(stmt_, i);
    // The field holds an index, not a value: it shows whichever row is current when read. Of equal
    // column names the first wins.
    if (col && SameName(name, col)) return TField(this, i);
  }
  throw EDatabaseError("Field '" + name + "' not found");
}

// Eof is tested first, as row_ is then empty and at() would throw.
bool TField::IsNull() const { return query_->eof_ || query_->row_.at(static_cast<size_t>(index_)).type == SQLITE_NULL; }

std::string TField::AsString() const {
  if (IsNull()) return "";
  return query_->row_.at(static_cast<size_t>(index_)).text;
}

int32_t TField::AsInteger() const {
  if (IsNull()) return 0;
  const TQuery::Cell& c = query_->row_.at(static_cast<size_t>(index_));
  switch (c.type) {
    case SQLITE_INTEGER: {
      // Leaves the switch for the error below: 3000000000 is refused, not wrapped.
      if (c.integer < INT32_MIN || c.integer > INT32_MAX) break;
      return static_cast<int32_t>(c.integer);
    }
    case SQLITE_FLOAT: {
      // Fractions are cut towards zero, -2.7 giving -2. The negated range test below also refuses
      // NaN.
      const double v = std::trunc(c.real);
      if (!(v >= INT32_MIN && v <= INT32_MAX)) break;
      return static_cast<int32_t>(v);
    }
    default: return StrToInt(c.text);
  }
  throw EConvertError("Value out of the integer range: " + c.text);
}

}  // namespace platform
