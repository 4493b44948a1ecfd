#pragma once
// TTable: one table of the data directory. The table "NlRadar.DB" is the
// SQLite file NlRadar.DB holding the table NlRadar; while the table is open
// the file is attached under that name, in write-ahead-log mode with full
// synchronisation, so every statement is on disk when it returns.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/Database.h"

namespace platform {

class TTable : public TDataSet {
 public:
  explicit TTable(TObject* owner = nullptr);
  ~TTable() override;
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // File name of the table, with its extension ("NlRadar.DB").
  std::string TableName;
  // The stored column definitions; CreateTable writes exactly these.
  TFieldDefs FieldDefs;
  // The indexes of the table: made with it, and added to a table file
  // without them when it is opened.
  TIndexDefs IndexDefs;
  // Kept for the callers that set it; the storage has one format.
  int TableLevel = 0;
  // When the rows name files: the column that holds a file's bare name, and
  // the directory of a row's file from the row's values (by column name, as
  // text). A name that Open brings to its stored form renames its file in
  // the same step.
  using Row = std::map<std::string, std::string>;
  std::string FileNameColumn;
  std::function<std::string(const Row& row)> FileDirectory;

  // The table's name in statements: the file name without its extension.
  std::string SqlName() const;

  bool Active() const override { return db_ != nullptr; }
  // Attaches the table file. Raises EDatabaseError when the database is not
  // connected, the file is missing (found without regard to case), is no
  // database or holds no table of that name. A table whose columns are the
  // stored ones but whose text columns were declared otherwise (String(n),
  // which stores a text that reads as a number as that number) is rebuilt
  // with the stored declarations, its rows kept in order with their text
  // form; missing indexes are made. The texts of a file written before they
  // were stored as valid UTF-8 are brought to that form, as new texts are
  // (see StoredText), once per file. All in one transaction of the file.
  void Open();
  // Detaches the file (nothing when closed).
  void Close() override;
  // Creates the table with the stored columns, in order. A missing file is
  // created; an existing file is never replaced: when it cannot be read or
  // already holds the table, EDatabaseError.
  void CreateTable();
  // Every statement is durable when it returns (autocommit with full
  // synchronisation): nothing is left to write.
  void FlushBuffers();
  // True when the open table's file was deleted or replaced since it was
  // opened (writes then go to a file that no one will find).
  bool HasMoved() const;
  // Moves the file of the closed table, with the engine's files beside it,
  // to a new name in its directory: its name, ".", the tag, and "-2", "-3"
  // and so on when that is taken; nothing is ever replaced. keptAs is the
  // new name; false when the file cannot be moved (error says why).
  bool KeepAside(const std::string& tag, std::string& keptAs, std::string& error);

 protected:
  void DatabaseClosing() override;

 private:
  std::string FilePath(const TDatabase& db) const;
  // Attaches the file; create: the file may be made.
  void Attach(TDatabase& db, bool create);
  void Detach();
  void Exec(const std::string& sql, const std::string& what);
  // Detaches and raises the connection's last error after what and the
  // table's name.
  [[noreturn]] void Fail(const std::string& what);
  // Runs the statements in one transaction; on a failure it is rolled
  // back, the file detached and EDatabaseError raised.
  void Transaction(const std::vector<std::string>& statements, const std::string& what);
  bool HasTable();
  std::string ColumnList() const;
  // The statements that bring an opened table file to the stored
  // definitions (none when it is there already); convertsTexts: they bring
  // its texts to their stored form.
  std::vector<std::string> UpgradeStatements(bool& convertsTexts);
  // The files to be renamed with the names that the upgrade converts: from
  // the name they have to the converted one.
  std::vector<std::pair<std::string, std::string>> FileRenames();

  TDatabase* db_ = nullptr;
};

}  // namespace platform
