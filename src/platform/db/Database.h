#pragma once
// TDatabase: a connection to a data directory whose tables are SQLite files,
// one table per file. The connection's main database is an empty in-memory
// one; each open table is attached under its own name, so statements name
// tables unqualified.

#include <chrono>
#include <string>
#include <vector>

#include "platform/app/StringList.h"
#include "platform/app/TObject.h"
#include "platform/db/DbTypes.h"

struct sqlite3;

namespace platform {

class TDataSet;

class TDatabase : public TObject {
 public:
  explicit TDatabase(TObject* owner = nullptr);
  ~TDatabase() override;
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // The name under which tables and queries find this database.
  std::string DatabaseName;
  // Connection parameters; "path=" names the data directory.
  TStringList Params;

  bool Connected() const { return db_ != nullptr; }
  // Connects; raises EDatabaseError when the name or the path is missing, the
  // directory does not exist or is not readable and writable.
  void Open();
  // Closes every open table and query of the database, then disconnects.
  void Close();
  void SetConnected(bool connected) { connected ? Open() : Close(); }

  // The data directory of the connection (the path parameter, mapped), ending
  // in "/".
  const std::string& Directory() const { return directory_; }

  // The database of that name (without regard to case), or nullptr.
  static TDatabase* Find(const std::string& name);

  // For the data sets of this layer.
  sqlite3* Handle() const { return db_; }
  void AddDataSet(TDataSet* ds);
  void RemoveDataSet(TDataSet* ds);
  // Closes the open queries (their statements are reset, so that a table can
  // be detached).
  void CloseQueries();
  // Ownership of components made with this database as their owner.
  void Own(TObject* component);
  void Disown(TObject* component);

 private:
  std::string PathParam() const;
  // The engine's busy handler: true while the statement is to wait.
  static int WaitWhileBusy(void* database, int tries);

  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busySince_;
  std::string directory_;
  std::vector<TDataSet*> dataSets_;
  std::vector<TObject*> owned_;
};

// Base of TTable and TQuery: a data set that finds its database by name.
class TDataSet : public TObject {
 public:
  std::string DatabaseName;
  virtual bool Active() const = 0;
  virtual void Close() = 0;
  virtual bool IsQuery() const { return false; }

 protected:
  friend class TDatabase;
  // The connected database of DatabaseName; raises EDatabaseError otherwise.
  TDatabase& ConnectedDatabase() const;
  // Called when the database closes: release everything held on it.
  virtual void DatabaseClosing() = 0;
};

// Raises EDatabaseError with the connection's last error after "what: ".
[[noreturn]] void RaiseSqliteError(sqlite3* db, const std::string& what);
// The cause of the connection's last error.
EDatabaseError::TCause CauseOf(sqlite3* db);

}  // namespace platform
