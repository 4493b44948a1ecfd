/*
 * Holds a connection to a data directory as an in-memory SQLite handle, with a process-wide list
 * through which data sets look their database up by name. Open checks the name and directory
 * before it makes the handle; tables and queries then register themselves, and Close makes them
 * let go before the handle is closed. Errors are raised as EDatabaseError with a cause taken from
 * the engine's last code. The list and the registrations are raw pointers, so each object has to
 * take itself out before it dies.
 */
#include "platform/db/Database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/app/Application.h"
#include "platform/db/StoredText.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"

namespace platform {

namespace {

// The session: every database that exists, so that data sets find theirs by
// name.
std::vector<TDatabase*>& Session() {
  // Built at the first call, so a database constructed during static initialisation of another
  // file finds the list ready.
  static std::vector<TDatabase*> databases;
  return databases;
}

// A statement that meets a lock held by another process waits this long,
// trying again at this pace; the window's messages run meanwhile.
constexpr std::chrono::milliseconds kBusyWait{5000};
constexpr std::chrono::milliseconds kBusyRetry{20};

// A value as a text in its stored form; NULL stays NULL.
void StoredTextOf(sqlite3_context* context, int, sqlite3_value** args) {
  // NULL is answered first, because the text path below would turn it into an empty string.
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The text is fetched before its byte count, since fetching may convert the value: an integer 42
  // arrives as "42" with 2 bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string stored =
      StoredText(std::string(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(args[0]))));
  // The engine has to copy the result, because the local string is gone when this function
  // returns.
  sqlite3_result_text(context, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string DeclaredType(const TFieldDef& def) {
  switch (def.DataType) {
    case TFieldType::DateTime: return "DateTime";
    case TFieldType::Integer: return "Integer";
    case TFieldType::Smallint: return "Smallint";
    case TFieldType::Float: return "Float";
    case TFieldType::String: return "VarChar(" + std::to_string(def.Size) + ")";
    case TFieldType::Boolean: return "Boolean";
    // Leaves the switch for the throw below, so a field without a type never yields a column
    // declaration.
    case TFieldType::Unknown: break;
  }
  throw EDatabaseError("Field " + def.Name + " has no type");
}

void RaiseSqliteError(sqlite3* db, const std::string& what) {
  throw EDatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "no connection"), CauseOf(db));
}

EDatabaseError::TCause CauseOf(sqlite3* db) {
  if (!db) return EDatabaseError::TCause::Other;
  // Open switches extended codes on, and the low byte is the primary code: 267
  // (SQLITE_CORRUPT_VTAB) & 0xFF is 11, SQLITE_CORRUPT.
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return EDatabaseError::TCause::Damaged;
    default: return EDatabaseError::TCause::Other;
  }
}

TDatabase::TDatabase(TObject*) { Session().push_back(this); }

TDatabase::~TDatabase() {
  try {
    // An exception must not leave a destructor, so a failed close is swallowed and the clean-up
    // goes on.
    Close();
  } catch (...) {
  }
  // Owned components (queries) go with their owner.
  std::vector<TObject*> owned;
  // Each deleted query calls Disown, which erases from owned_; the swap keeps that from disturbing
  // the loop.
  owned.swap(owned_);
  for (TObject* c : owned) delete c;
  auto& s = Session();
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

// A connected database wins over an unconnected one of the same name; with none connected, the
// earliest made is returned.
TDatabase* TDatabase::Find(const std::string& name) {
  if (name.empty()) return nullptr;
  TDatabase* found = nullptr;
  for (TDatabase* d : Session()) {
    if (!SameText(d->DatabaseName, name)) continue;
    if (d->Connected()) return d;
    if (!found) found = d;
  }
  return found;
}

std::string TDatabase::PathParam() const {
  for (const std::string& line : Params.Items()) {
    const size_t eq = line.find('=');
    // Only the first "=" divides, so "path=/data/a=b" gives "/data/a=b". The first matching line
    // counts.
    if (eq != std::string::npos && SameText(line.substr(0, eq), "path")) return line.substr(eq + 1);
  }
  return "";
}

void TDatabase::Open() {
  if (Connected()) return;
  if (DatabaseName.empty()) throw EDatabaseError("Database name missing");
  for (TDatabase* d : Session())
    if (d != this && d->Connected() && SameText(d->DatabaseName, DatabaseName))
      throw EDatabaseError("Duplicate database name '" + DatabaseName + "'");
  const std::string given = PathParam();
  if (given.empty()) throw EDatabaseError("Database " + DatabaseName + ": no data directory given (path=)");
  std::string dir = MapPath(given);
  if (!DirectoryExists(dir)) throw EDatabaseError("Data directory not found: " + given);
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
    throw EDatabaseError("Data directory not readable and writable: " + given);
  std::error_code ec;
  // Made absolute so that a later change of the working directory does not move the database; on
  // failure the mapped path is kept.
  const std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  if (!ec) dir = abs.string();
  if (dir.empty() || dir.back() != '/') dir += '/';

  sqlite3* db = nullptr;
  // The URI flag also applies to later ATTACH statements, and TTable::Attach relies on it for its
  // "file:...?mode=" names.
  const int rc =
      sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open can still hand back a handle, which has to be closed once its message is
    // copied.
    sqlite3_close(db);
    throw EDatabaseError("Cannot connect database " + DatabaseName + ": " + msg);
  }
  sqlite3_extended_result_codes(db, 1);
  // The conversion of texts that older table files hold (see TTable::Open).
  sqlite3_create_function_v2(db, "tidewell_stored_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &StoredTextOf,
                             nullptr, nullptr, nullptr);
  sqlite3_busy_handler(db, &TDatabase::WaitWhileBusy, this);
  // Set last, so that a failure above leaves the object unconnected.
  db_ = db;
  directory_ = dir;
}

int TDatabase::WaitWhileBusy(void* database, int tries) {
  auto* self = static_cast<TDatabase*>(database);
  const auto now = std::chrono::steady_clock::now();
  // The engine counts from 0 for each new lock, so the clock restarts there. Returning 0 gives up
  // and the statement fails as busy; at 20 ms a try that is after 250 tries at most.
  if (tries == 0) self->busySince_ = now;
  if (now - self->busySince_ >= kBusyWait) return 0;
  // Nothing that runs here uses the database: the command loop is off while
  // the tables are written.
  Application::ProcessMessages();
  std::this_thread::sleep_for(kBusyRetry);
  return 1;
}

void TDatabase::Close() {
  if (!db_) return;
  // Queries first (their statements keep tables busy), then the tables.
  for (int pass = 0; pass < 2; ++pass) {
    // A copy, because DatabaseClosing takes data sets out of dataSets_ while the loop runs.
    std::vector<TDataSet*> sets = dataSets_;
    for (TDataSet* ds : sets)
      if (ds->IsQuery() == (pass == 0)) ds->DatabaseClosing();
  }
  // Drops a table whose detach failed, since that one did not unregister itself.
  dataSets_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  directory_.clear();
}

void TDatabase::AddDataSet(TDataSet* ds) {
  // Registering twice is harmless; a query does so at each fresh compile.
  if (std::find(dataSets_.begin(), dataSets_.end(), ds) == dataSets_.end()) dataSets_.push_back(ds);
}

void TDatabase::RemoveDataSet(TDataSet* ds) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}

void TDatabase::CloseQueries() {
  std::vector<TDataSet*> sets = dataSets_;
  for (TDataSet* ds : sets)
    if (ds->IsQuery() && ds->Active()) ds->Close();
}

// What is still listed when the database is destroyed gets deleted, so it must live on the heap or
// be destroyed earlier.
void TDatabase::Own(TObject* component) { owned_.push_back(component); }

void TDatabase::Disown(TObject* component) {
  owned_.erase(std::remove(owned_.begin(), owned_.end(), component), owned_.end());
}

TDatabase& TDataSet::ConnectedDatabase() const {
  TDatabase* db = TDatabase::Find(DatabaseName);
  if (!db) throw EDatabaseError("Database '" + DatabaseName + "' not found");
  if (!db->Connected()) throw EDatabaseError("Database '" + DatabaseName + "' is not connected");
  return *db;
}

}  // namespace platform
