/*
 * Opens, creates, upgrades and sets aside tables that are single SQLite files. A file is attached
 * to the database's connection under the table's name, and db_ is set for as long as it stays
 * attached. Open attaches, checks that the table is there, sets the journal modes, then works out
 * which statements bring an older file up to the field and index definitions and runs them in one
 * transaction, with file renames around it. Steps that fail after attaching detach before they
 * raise, so a failed Open normally leaves the table closed.
 */
#include "platform/db/Table.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/db/StoredText.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"

namespace platform {

namespace {

// A file name as an SQLite URI path (RFC 3986 percent-encoding).
std::string UriPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    // A "?", "#" or "%" in a file name would otherwise be read as URI syntax: "a b?.db" becomes
    // "a%20b%3F.db".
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
    // A quote within the name is doubled, so it cannot end the identifier: a"b becomes "a""b".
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

// The rows of a statement, each column as text.
std::vector<std::vector<std::string>> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw EDatabaseError(sqlite3_errmsg(db), CauseOf(db));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      // NULL and an empty text both come out as "", so callers that must tell them apart do it in
      // the SQL.
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(std::move(row));
  }
  // Read before the finalize, while the connection's code is that of the failed step.
  const EDatabaseError::TCause cause = CauseOf(db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(db), cause);
  return rows;
}

std::string CreateIndexSql(const std::string& schema, const std::string& table, const TIndexDef& index,
                           bool ifNotExists) {
  std::string cols;
  for (const std::string& f : index.Fields) cols += (cols.empty() ? "" : ", ") + QuoteIdent(f);
  // SQLite wants the schema on the index name; the table after ON has to stand unqualified.
  return std::string("CREATE INDEX ") + (ifNotExists ? "IF NOT EXISTS " : "") + QuoteIdent(schema) + "." +
         QuoteIdent(index.Name) + " ON " + QuoteIdent(table) + " (" + cols + ")";
}

// The name under which a table is rebuilt before it takes the old one's place.
constexpr const char* kRebuildName = "tidewell_rebuild";

// The file's user version once its texts are all in their stored form.
constexpr int kTextsStored = 1;

// A text as the tables store it (see TDatabase::Open).
std::string Stored(const std::string& expression) { return "tidewell_stored_text(" + expression + ")"; }

bool IsBareName(const std::string& name) {
  // Names from rows are joined to a directory, and a separator or ".." would lead out of it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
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
  // Cuts at the last dot only: "orders.db" gives "orders", "a.b.db" gives "a.b". The result is
  // both the schema name and the name of the table inside it.
  return dot == std::string::npos ? TableName : TableName.substr(0, dot);
}

std::string TTable::FilePath(const TDatabase& db) const { return ResolvePath(db.Directory() + TableName); }

void TTable::Exec(const std::string& sql, const std::string& what) {
  if (Run(db_->Handle(), sql, {}) != SQLITE_OK) Fail(what);
}

void TTable::Fail(const std::string& what) {
  // Copied before Detach, whose own statement on the same connection would overwrite the message.
  // If Detach fails too, its error is the one raised.
  const std::string msg = sqlite3_errmsg(db_->Handle());
  const EDatabaseError::TCause cause = CauseOf(db_->Handle());
  Detach();
  throw EDatabaseError(what + " " + TableName + ": " + msg, cause);
}

void TTable::Attach(TDatabase& db, bool create) {
  if (TableName.empty() || SqlName().empty()) throw EDatabaseError("No table name");
  // With mode=rw a missing file is an error; only CreateTable asks for rwc, which makes it.
  const std::string uri = "file:" + UriPath(FilePath(db)) + (create ? "?mode=rwc" : "?mode=rw");
  if (Run(db.Handle(), "ATTACH DATABASE ?1 AS ?2", {uri, SqlName()}) != SQLITE_OK)
    RaiseSqliteError(db.Handle(), "Cannot open table " + TableName);
  // Set only after the ATTACH succeeded, so a non-null db_ means there is something to detach.
  db_ = &db;
  db.AddDataSet(this);
}

void TTable::Detach() {
  // Makes repeated closing harmless.
  if (!db_) return;
  sqlite3* h = db_->Handle();
  int rc = Run(h, "DETACH DATABASE ?1", {SqlName()});
  if (rc != SQLITE_OK) {
    // A query still running on the table keeps it busy.
    db_->CloseQueries();
    rc = Run(h, "DETACH DATABASE ?1", {SqlName()});
  }
  TDatabase* db = db_;
  // Raised with db_ still set: the table stays attached and a later Close can try again.
  if (rc != SQLITE_OK) RaiseSqliteError(h, "Cannot close table " + TableName);
  db_ = nullptr;
  db->RemoveDataSet(this);
}

void TTable::Transaction(const std::vector<std::string>& statements, const std::string& what) {
  sqlite3* h = db_->Handle();
  auto fail = [&] {
    const std::string msg = sqlite3_errmsg(h);
    const EDatabaseError::TCause cause = CauseOf(h);
    // Some errors make the engine roll back by itself, and a second ROLLBACK would then fail. An
    // open transaction has to end first, since it would keep the file from being detached.
    if (!sqlite3_get_autocommit(h)) Run(h, "ROLLBACK", {});
    Detach();
    throw EDatabaseError(what + " " + TableName + ": " + msg, cause);
  };
  if (Run(h, "BEGIN", {}) != SQLITE_OK) fail();
  for (const std::string& sql : statements)
    if (Run(h, sql, {}) != SQLITE_OK) fail();
  // A failed COMMIT can leave the transaction open, so it takes the same way out as a failed
  // statement.
  if (Run(h, "COMMIT", {}) != SQLITE_OK) fail();
}

std::string TTable::ColumnList() const {
  std::string cols;
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    if (i) cols += ", ";
    cols += QuoteIdent(FieldDefs[i].Name) + " " + DeclaredType(FieldDefs[i]);
  }
  return cols;
}

// Decides from the file's columns, indexes and user version what has to be run, without changing
// anything itself. An empty result means the file is up to date, or that its columns differ and it
// is left alone. The order of the statements matters: table first, then indexes, then the version
// mark, which commits together with the converted texts.
std::vector<std::string> TTable::UpgradeStatements(bool& convertsTexts) {
  const std::string schema = QuoteIdent(SqlName()), table = QuoteIdent(SqlName());
  std::vector<std::string> sql;
  std::vector<std::vector<std::string>> columns, indexes, version;
  try {
    columns = Rows(db_->Handle(), "PRAGMA " + schema + ".table_info(" + table + ")");
    indexes = Rows(db_->Handle(), "SELECT name FROM " + schema + ".sqlite_master WHERE type = 'index'");
    version = Rows(db_->Handle(), "PRAGMA " + schema + ".user_version");
  } catch (const EDatabaseError& e) {
    Detach();
    throw EDatabaseError("Cannot open table " + TableName + ": " + e.Message, e.Cause);
  }

  // Only a table with exactly the stored columns is brought over: rebuilt
  // when a text column has another declaration, and given its indexes.
  bool sameColumns = FieldDefs.Count() > 0 && columns.size() == static_cast<size_t>(FieldDefs.Count());
  bool textDeclaredOtherwise = false;
  for (int i = 0; sameColumns && i < FieldDefs.Count(); ++i) {
    const auto& col = columns[static_cast<size_t>(i)];
    // Columns are compared by position; in table_info, entry 1 is the name and entry 2 the
    // declared type.
    sameColumns = col.size() > 2 && SameText(col[1], FieldDefs[i].Name);
    // Only text columns are compared by type, so another declaration of a number column does not
    // cause a rebuild.
    if (sameColumns && FieldDefs[i].DataType == TFieldType::String && !SameText(col[2], DeclaredType(FieldDefs[i])))
      textDeclaredOtherwise = true;
  }
  // Texts written before they were stored as valid UTF-8 are brought to that
  // form, so that the statements, which bind them so, find them.
  std::string changed, converted;
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    if (FieldDefs[i].DataType != TFieldType::String) continue;
    const std::string name = QuoteIdent(FieldDefs[i].Name);
    // IS NOT treats NULL as a plain value: NULL against NULL is false, so such rows are not
    // touched.
    changed += (changed.empty() ? "" : " OR ") + name + " IS NOT " + Stored(name);
    converted += (converted.empty() ? "" : ", ") + name + " = " + Stored(name);
  }
  const bool textsStored = !version.empty() && !version[0].empty() && version[0][0] == std::to_string(kTextsStored);
  // Once the version mark is set, later openings skip the conversion and need not scan the rows.
  convertsTexts = sameColumns && !changed.empty() && !textsStored;
  bool rebuilt = false;
  if (sameColumns && textDeclaredOtherwise) {
    const std::string rebuild = schema + "." + QuoteIdent(kRebuildName);
    std::string names, values;
    for (int i = 0; i < FieldDefs.Count(); ++i) {
      const std::string name = QuoteIdent(FieldDefs[i].Name);
      names += ", " + name;
      // A text that the old declaration turned into a number keeps its text form.
      values += ", " + (FieldDefs[i].DataType == TFieldType::String ? Stored(name) : name);
    }
    sql.push_back("CREATE TABLE " + rebuild + " (" + ColumnList() + ")");
    // The rowid is carried over explicitly, so rows keep their identity and order.
    sql.push_back("INSERT INTO " + rebuild + "(rowid" + names + ") SELECT rowid" + values + " FROM " + schema + "." +
                  table + " ORDER BY rowid");
    // The old table has to go before the rename, because its name must be free.
    sql.push_back("DROP TABLE " + schema + "." + table);
    sql.push_back("ALTER TABLE " + rebuild + " RENAME TO " + table);
    rebuilt = true;  // its indexes went with the old table
  } else if (convertsTexts) {
    // The WHERE limits the writing to rows in which at least one text really changes.
    sql.push_back("UPDATE " + schema + "." + table + " SET " + converted + " WHERE " + changed);
  }
  for (const TIndexDef& index : IndexDefs.Items()) {
    if (!sameColumns) break;  // a table of other columns is left as it is
    bool present = false;
    for (const auto& row : indexes) present |= !row.empty() && SameText(row[0], index.Name);
    // The index list was read before the rebuild, so after one its entries no longer count as
    // present.
    if (!present || rebuilt) sql.push_back(CreateIndexSql(SqlName(), SqlName(), index, true));
  }
  if (convertsTexts) sql.push_back("PRAGMA " + schema + ".user_version = " + std::to_string(kTextsStored));
  return sql;
}

// Pairs the old and new path of files named in rows whose name is about to be converted. It has to
// run before the upgrade transaction, since afterwards the rows no longer hold the old names.
std::vector<std::pair<std::string, std::string>> TTable::FileRenames() {
  std::vector<std::pair<std::string, std::string>> renames;
  int column = -1;
  std::string names;
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    if (SameText(FieldDefs[i].Name, FileNameColumn)) column = i;
    names += (i ? ", " : "") + QuoteIdent(FieldDefs[i].Name);
  }
  // Without the file name column or a FileDirectory function there is nothing to rename.
  if (column < 0 || !FileDirectory) return renames;
  const std::string name = QuoteIdent(FieldDefs[column].Name);
  std::vector<std::vector<std::string>> rows;
  try {
    // All fields are selected because FileDirectory works out the directory from the whole row.
    rows = Rows(db_->Handle(), "SELECT " + names + " FROM " + QuoteIdent(SqlName()) + "." + QuoteIdent(SqlName()) +
                                   " WHERE typeof(" + name + ") = 'text' AND " + name + " IS NOT " + Stored(name));
  } catch (const EDatabaseError& e) {
    Detach();
    throw EDatabaseError("Cannot open table " + TableName + ": " + e.Message, e.Cause);
  }
  for (const auto& values : rows) {
    Row row;
    for (int i = 0; i < FieldDefs.Count() && static_cast<size_t>(i) < values.size(); ++i)
      row[FieldDefs[i].Name] = values[static_cast<size_t>(i)];
    const std::string& from = row[FieldDefs[column].Name];
    const std::string to = StoredText(from);
    if (!IsBareName(from) || !IsBareName(to)) continue;
    const std::string dir = FileDirectory(row);
    if (dir.empty()) continue;
    const std::pair<std::string, std::string> rename{ResolvePath(dir + from), MapPath(dir + to)};
    // Several rows may name the same file; it is renamed once.
    if (std::find(renames.begin(), renames.end(), rename) == renames.end()) renames.push_back(rename);
  }
  return renames;
}

bool TTable::HasMoved() const {
  if (!db_) return false;
  int moved = 0;
  // The engine tells whether the file it has open is no longer the one at its path. A failed query
  // counts as not moved.
  if (sqlite3_file_control(db_->Handle(), SqlName().c_str(), SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

namespace {

// Renames without replacing what has the new name.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean that the flag is not supported; other errors, such as EEXIST for a taken name,
  // go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second link, then the old one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool TTable::KeepAside(const std::string& tag, std::string& keptAs, std::string& error) {
  // The table must be closed first, as the engine would go on writing to the renamed file.
  if (Active()) {
    error = TableName + " is open";
    return false;
  }
  const TDatabase& db = ConnectedDatabase();
  const std::string path = FilePath(db);
  // Without a slash, npos + 1 wraps to 0 and the directory part is empty.
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  const std::string name = path.substr(dir.size());
  int err = EEXIST;
  for (int n = 1; err == EEXIST && n < 1000; ++n) {
    // With the tag "old", "orders.db" becomes "orders.db.old", then "orders.db.old-2" if that is
    // taken, up to "-999". Errors other than a taken name end the loop at once.
    keptAs = name + "." + tag + (n > 1 ? "-" + std::to_string(n) : std::string());
    err = RenameNoReplace(path, dir + keptAs);
  }
  if (err) {
    error = path + ": " + std::strerror(err);
    return false;
  }
  // The engine's files belong to the file they were made for.
  for (const char* companion : {"-wal", "-shm", "-journal"})
    RenameNoReplace(path + companion, dir + keptAs + companion);
  return true;
}

bool TTable::HasTable() {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT count(*) FROM " + QuoteIdent(SqlName()) +
                          ".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(db_->Handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) Fail("Cannot open table");
  sqlite3_bind_text(st, 1, SqlName().c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  // Compared without case. count(*) gives a row even for no match, so the lack of a row is an
  // error and not "not found".
  const bool found = rc == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  // Finalized before Fail, because a running statement would keep the file from being detached.
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) Fail("Cannot open table");
  return found;
}

void TTable::Open() {
  if (Active()) return;
  TDatabase& db = ConnectedDatabase();
  struct stat st {};
  const std::string path = FilePath(db);
  // Tested before attaching, so that a missing file is reported with the cause Missing, which the
  // engine's error would not carry.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EDatabaseError("Table does not exist: " + TableName, EDatabaseError::TCause::Missing);
  Attach(db, false);
  if (!HasTable()) {
    Detach();
    throw EDatabaseError("Table " + SqlName() + " not found in " + TableName);
  }
  const std::string schema = QuoteIdent(SqlName());
  // Set outside the upgrade transaction, as the journal mode cannot change within one. The
  // synchronous setting belongs to the connection, not the file, and so is repeated at each
  // opening.
  Exec("PRAGMA " + schema + ".journal_mode=WAL", "Cannot open table");
  Exec("PRAGMA " + schema + ".synchronous=FULL", "Cannot open table");
  bool convertsTexts = false;
  const std::vector<std::string> upgrade = UpgradeStatements(convertsTexts);
  // Nothing to upgrade: the table is open and ready.
  if (upgrade.empty()) return;
  // A file whose name is converted gets the new name as a second link
  // before the rows change, and loses the old one once they have: a cut at
  // any point leaves a file under the name its row has.
  const std::vector<std::pair<std::string, std::string>> renames =
      convertsTexts ? FileRenames() : std::vector<std::pair<std::string, std::string>>();
  // linked holds pairs whose old name goes after success; made holds those whose new name was
  // created here and must go after failure. A link left by an earlier run is only in the first.
  std::vector<std::pair<std::string, std::string>> linked, made;
  for (const auto& [from, to] : renames) {
    struct stat a {
    }, b{};
    if (::lstat(from.c_str(), &a) != 0) continue;
    if (::lstat(to.c_str(), &b) == 0) {
      if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) linked.emplace_back(from, to);  // linked by a cut upgrade
      // Another file already has the new name; neither file is touched.
      continue;
    }
    if (::link(from.c_str(), to.c_str()) != 0) continue;
    linked.emplace_back(from, to);
    made.emplace_back(from, to);
  }
  try {
    Transaction(upgrade, "Cannot open table");
  } catch (...) {
    // Transaction has rolled back, so the rows still hold the old names and the new links are
    // taken away.
    for (const auto& link : made) ::unlink(link.second.c_str());
    throw;
  }
  // Reached only after the commit, when the rows already hold the new names.
  for (const auto& link : linked) ::unlink(link.first.c_str());
}

void TTable::CreateTable() {
  if (Active()) throw EDatabaseError("Cannot create table " + TableName + ": the table is open");
  if (FieldDefs.Count() == 0) throw EDatabaseError("Cannot create table " + TableName + ": no fields defined");
  TDatabase& db = ConnectedDatabase();
  const std::string schema = QuoteIdent(SqlName());
  // Built before the file is attached, so a field without a type raises before any file is made.
  std::vector<std::string> sql = {"CREATE TABLE " + schema + "." + QuoteIdent(SqlName()) + " (" + ColumnList() + ")"};
  for (const TIndexDef& index : IndexDefs.Items()) sql.push_back(CreateIndexSql(SqlName(), SqlName(), index, false));
  // A new table has no older texts, so it starts with the mark and Open does not convert it.
  sql.push_back("PRAGMA " + schema + ".user_version = " + std::to_string(kTextsStored));
  Attach(db, true);
  Exec("PRAGMA " + schema + ".journal_mode=WAL", "Cannot create table");
  Exec("PRAGMA " + schema + ".synchronous=FULL", "Cannot create table");
  // An existing table of that name makes CREATE TABLE fail, and its contents stay as they were.
  Transaction(sql, "Cannot create table");
  // The new table is left closed; Open has to follow before it is used.
  Detach();
}

// Raises when the file cannot be detached, and the table then stays open.
void TTable::Close() { Detach(); }

void TTable::FlushBuffers() {}

// Must not throw, or the database would stop closing its other data sets. After a failed detach
// the table is still registered; TDatabase::Close empties that list afterwards.
void TTable::DatabaseClosing() {
  try {
    Detach();
  } catch (...) {
    // The connection goes away all the same.
    db_ = nullptr;
  }
}

}  // namespace platform
