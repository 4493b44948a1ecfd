#include "platform/db/Table.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "platform/files/Files.h"

namespace platform {

namespace {

// A file name as an SQLite URI path (RFC 3986 percent-encoding).
std::string UriPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Runs one statement with text parameters.
int Run(sqlite3* db, const std::string& sql, std::initializer_list<std::string> params) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  int i = 1;
  for (const std::string& p : params) sqlite3_bind_text(st, i++, p.c_str(), -1, SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

TTable::TTable(TObject*) {}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TTable::SqlName() const {
  const size_t dot = TableName.rfind('.');
  return dot == std::string::npos ? TableName : TableName.substr(0, dot);
}

std::string TTable::FilePath(const TDatabase& db) const { return ResolvePath(db.Directory() + TableName); }

void TTable::Exec(const std::string& sql, const std::string& what) {
  if (Run(db_->Handle(), sql, {}) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(db_->Handle());
    Detach();
    throw EDatabaseError(what + " " + TableName + ": " + msg);
  }
}

void TTable::Attach(TDatabase& db, bool create) {
  if (TableName.empty() || SqlName().empty()) throw EDatabaseError("No table name");
  const std::string uri = "file:" + UriPath(FilePath(db)) + (create ? "?mode=rwc" : "?mode=rw");
  if (Run(db.Handle(), "ATTACH DATABASE ?1 AS ?2", {uri, SqlName()}) != SQLITE_OK)
    RaiseSqliteError(db.Handle(), "Cannot open table " + TableName);
  db_ = &db;
  db.AddDataSet(this);
}

void TTable::Detach() {
  if (!db_) return;
  sqlite3* h = db_->Handle();
  int rc = Run(h, "DETACH DATABASE ?1", {SqlName()});
  if (rc != SQLITE_OK) {
    // A query still running on the table keeps it busy.
    db_->CloseQueries();
    rc = Run(h, "DETACH DATABASE ?1", {SqlName()});
  }
  TDatabase* db = db_;
  if (rc != SQLITE_OK) RaiseSqliteError(h, "Cannot close table " + TableName);
  db_ = nullptr;
  db->RemoveDataSet(this);
}

bool TTable::HasTable() {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT count(*) FROM " + QuoteIdent(SqlName()) +
                          ".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(db_->Handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(db_->Handle());
    Detach();
    throw EDatabaseError("Cannot open table " + TableName + ": " + msg);
  }
  sqlite3_bind_text(st, 1, SqlName().c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  const bool found = rc == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) {
    const std::string msg = sqlite3_errmsg(db_->Handle());
    Detach();
    throw EDatabaseError("Cannot open table " + TableName + ": " + msg);
  }
  return found;
}

void TTable::Open() {
  if (Active()) return;
  TDatabase& db = ConnectedDatabase();
  struct stat st{};
  const std::string path = FilePath(db);
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EDatabaseError("Table does not exist: " + TableName);
  Attach(db, false);
  if (!HasTable()) {
    Detach();
    throw EDatabaseError("Table " + SqlName() + " not found in " + TableName);
  }
  const std::string schema = QuoteIdent(SqlName());
  Exec("PRAGMA " + schema + ".journal_mode=WAL", "Cannot open table");
  Exec("PRAGMA " + schema + ".synchronous=FULL", "Cannot open table");
}

void TTable::CreateTable() {
  if (Active()) throw EDatabaseError("Cannot create table " + TableName + ": the table is open");
  if (FieldDefs.Count() == 0) throw EDatabaseError("Cannot create table " + TableName + ": no fields defined");
  TDatabase& db = ConnectedDatabase();
  std::string sql = "CREATE TABLE " + QuoteIdent(SqlName()) + "." + QuoteIdent(SqlName()) + " (";
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdent(FieldDefs[i].Name) + " " + DeclaredType(FieldDefs[i]);
  }
  sql += ")";
  Attach(db, true);
  const std::string schema = QuoteIdent(SqlName());
  Exec("PRAGMA " + schema + ".journal_mode=WAL", "Cannot create table");
  Exec("PRAGMA " + schema + ".synchronous=FULL", "Cannot create table");
  Exec(sql, "Cannot create table");
  Detach();
}

void TTable::Close() { Detach(); }

void TTable::FlushBuffers() {}

void TTable::DatabaseClosing() {
  try {
    Detach();
  } catch (...) {
    // The connection goes away all the same.
    db_ = nullptr;
  }
}

}  // namespace platform
