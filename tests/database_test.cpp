// The database layer over SQLite files and the database module's tables.

#include "platform/db/Database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/db/Query.h"
#include "platform/db/StoredText.h"
#include "platform/db/Table.h"
#include "platform/locale/Locale.h"
#include "support/DbFixture.h"

using namespace platform;
using namespace dbtest;

namespace {

// A connected database on a directory and one table "Items.DB".
class DbLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    db.DatabaseName = "Layer";
    db.Params.Add("path=" + dir.Path());
    db.Open();
    table.DatabaseName = "Layer";
    table.TableName = "Items.DB";
    table.FieldDefs.Add("When", TFieldType::DateTime);
    table.FieldDefs.Add("Num", TFieldType::Integer);
    table.FieldDefs.Add("Name", TFieldType::String, 20);
    table.FieldDefs.Add("Value", TFieldType::Float);
  }
  void Sql(TQuery& q, std::initializer_list<std::string> lines) {
    q.SQL.Clear();
    for (const auto& l : lines) q.SQL.Add(l);
  }

  tidewell_test::TempDir dir;
  TDatabase db;
  TTable table;
};

TEST_F(DbLayer, CreatedTableIsAttachedUnderItsNameInWalWithFullSync) {
  table.CreateTable();
  EXPECT_FALSE(table.Active());
  table.Open();
  ASSERT_TRUE(table.Active());

  TQuery q(&db);
  const std::pair<const char*, const char*> pragmas[] = {{"PRAGMA Items.journal_mode", "wal"},
                                                         {"PRAGMA Items.synchronous", "2"}};
  for (const auto& [pragma, expected] : pragmas) {
    Sql(q, {pragma});
    q.Open();
    EXPECT_EQ(q.FieldByName(std::string(pragma).substr(13)).AsString(), expected) << pragma;
  }
  // The table is named unqualified; main stays empty.
  Sql(q, {"insert into Items values(:When, :Num, :Name, :Value)"});
  q.Params(0).SetDateTime(At(2001, 6, 15, 14, 30, 5));
  q.Params(1).SetInteger(7);
  q.Params(2).SetString("x");
  q.Params(3).SetFloat(1.5);
  q.ExecSQL();
  Sql(q, {"select count(*) AS N from main.sqlite_master"});
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 0);
  q.Close();

  // Another connection sees the row while the table is open.
  EXPECT_EQ(Query(dir.File("Items.DB"), "select * from Items"), (Rows{{"2001-06-15 14:30:05.000", "7", "x", "1.5"}}));

  table.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(std::filesystem::exists(dir.File("Items.DB-wal")));
  Sql(q, {"select * from Items"});
  EXPECT_THROW(q.Open(), EDatabaseError);
}

TEST_F(DbLayer, OpenFailsWithoutTheFileOrTheTable) {
  EXPECT_THROW(table.Open(), EDatabaseError);  // no file
  EXPECT_FALSE(std::filesystem::exists(dir.File("Items.DB"))) << "opening must not create the file";

  // A database file that holds another table.
  {
    sqlite3* h = nullptr;
    sqlite3_open(dir.File("Items.DB").c_str(), &h);
    sqlite3_exec(h, "create table Something(a)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  EXPECT_THROW(table.Open(), EDatabaseError);
  EXPECT_FALSE(table.Active());

  // A file that is no database: open fails, and creating never replaces it.
  WriteFileBytes(dir.File("Items.DB"), std::string(4096, 'P'));
  EXPECT_THROW(table.Open(), EDatabaseError);
  EXPECT_THROW(table.CreateTable(), EDatabaseError);
  std::string bytes;
  ReadFileBytes(dir.File("Items.DB"), bytes);
  EXPECT_EQ(bytes, std::string(4096, 'P'));

  // Nothing stayed attached: a table of the same name opens afterwards.
  std::filesystem::remove(dir.File("Items.DB"));
  table.CreateTable();
  EXPECT_NO_THROW(table.Open());
}

TEST_F(DbLayer, TableFileIsFoundWithoutRegardToCase) {
  table.CreateTable();
  std::filesystem::rename(dir.File("Items.DB"), dir.File("items.db"));
  table.Open();
  EXPECT_TRUE(table.Active());
}

TEST_F(DbLayer, ValuesGoInOnlyThroughPlaceholders) {
  table.CreateTable();
  table.Open();
  TQuery q(&db);
  // A name used twice is two parameters; a colon inside a literal is text.
  Sql(q, {"insert into Items(Name, Num, Value)", "values(:Name || ':NotAParam', :Num, :Num)"});
  ASSERT_EQ(q.ParamCount(), 3);
  EXPECT_EQ(q.Params(1).Name, "Num");
  EXPECT_EQ(q.Params(2).Name, "Num");

  const std::string hostile[] = {"O'Brien", "a\"b", "x'); drop table Items; --", "; delete from Items;", ":Num", ""};
  q.Prepare();
  int n = 0;
  for (const std::string& s : hostile) {
    q.Params(0).SetString(s);
    q.Params(1).SetInteger(++n);
    q.Params(2).SetFloat(n + 0.25);
    q.ExecSQL();  // prepared once, run many times
  }
  Rows expected;
  n = 0;
  for (const std::string& s : hostile) {
    ++n;
    expected.push_back({s + ":NotAParam", std::to_string(n), std::to_string(n) + ".25"});
  }
  EXPECT_EQ(Query(dir.File("Items.DB"), "select Name, Num, Value from Items order by rowid"), expected);

  // Read back by name: a selected value is still the text it was.
  Sql(q, {"select * from Items", "where Name = :Name;"});
  q.Prepare();
  q.Params(0).SetString("x'); drop table Items; --:NotAParam");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("num").AsInteger(), 3);
  q.Next();
  EXPECT_TRUE(q.Eof());
}

TEST_F(DbLayer, NullKeepsItsTypeAndReadsAsEmptyOrZero) {
  table.CreateTable();
  table.Open();
  TQuery q(&db);
  Sql(q, {"insert into Items values(:When, :Num, :Name, :Value)"});
  q.Params(0).SetDateTime(At(2001, 1, 1));
  q.Params(1).SetSmallInt(5);
  q.Params(1).SetNull();
  EXPECT_EQ(q.Params(1).DataType, TFieldType::Smallint);
  q.Params(2).SetNull();
  q.Params(3).SetNull();
  q.ExecSQL();

  Sql(q, {"select * from Items"});
  q.Open();
  EXPECT_TRUE(q.FieldByName("Num").IsNull());
  EXPECT_EQ(q.FieldByName("Num").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("Name").AsString(), "");
  EXPECT_THROW(q.FieldByName("Missing"), EDatabaseError);

  // A parameter that was never set is an error, not a silent NULL.
  Sql(q, {"insert into Items(Num) values(:Num)"});
  EXPECT_THROW(q.ExecSQL(), EDatabaseError);
  EXPECT_EQ(Query(dir.File("Items.DB"), "select count(*) from Items"), (Rows{{"1"}}));
}

TEST_F(DbLayer, ClosingTheDatabaseClosesItsTablesAndQueries) {
  table.CreateTable();
  table.Open();
  TQuery q(&db);
  Sql(q, {"select * from Items"});
  q.Open();
  db.Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_THROW(table.Open(), EDatabaseError);  // not connected
  db.Open();
  table.Open();
  EXPECT_NO_THROW(q.Open());
}

TEST_F(DbLayer, AReadResultHoldsNoSnapshotOnceItsLastRowIsRead) {
  table.CreateTable();
  table.Open();
  TQuery count(&db), insert(&db);
  Sql(insert, {"insert into Items(Num) values(:Num)"});
  insert.Params(0).SetInteger(1);
  insert.ExecSQL();
  // A one-row result stays open and readable...
  Sql(count, {"select count(*) AS N from Items"});
  count.Open();
  insert.ExecSQL();
  EXPECT_TRUE(count.Active());
  EXPECT_EQ(count.FieldByName("N").AsInteger(), 1);
  // ... without keeping a snapshot of the table: another process can
  // checkpoint the log and start it again from the beginning.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("Items.DB").c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "select count(*) from Items", nullptr, nullptr, nullptr);  // enters the log's mode
  int logFrames = -1, checkpointed = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed), SQLITE_OK)
      << sqlite3_errmsg(other);
  EXPECT_EQ(logFrames, 0);
  sqlite3_close(other);
  count.Next();
  EXPECT_TRUE(count.Eof());
}

TEST_F(DbLayer, AQueryGoingBackToAnEarlierTextRunsItAgain) {
  table.CreateTable();
  table.Open();
  TQuery q(&db);
  for (int round = 0; round < 3; ++round) {
    Sql(q, {"insert into Items(Num, Name) values(:Num, :Name)"});
    q.Params(0).SetInteger(round);
    q.Params(1).SetString("r" + std::to_string(round));
    q.ExecSQL();
    Sql(q, {"select count(*) AS N from Items where Num <= :Num"});
    q.Params(0).SetInteger(round);
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), round + 1);
    // Statements kept for the texts do not keep the table from closing, and
    // work again once it is open again.
    table.Close();
    table.Open();
  }
  EXPECT_EQ(Query(dir.File("Items.DB"), "select Num, Name from Items order by rowid"),
            (Rows{{"0", "r0"}, {"1", "r1"}, {"2", "r2"}}));
}

TEST(StoredTextTest, ValidUtf8StaysAndAnythingElseIsReadAsWindows1252) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"RN0105.GIF", "RN0105.GIF"},
      {"", ""},
      {"2 m (\xC2\xB0"
       "C)",
       "2 m (\xC2\xB0"
       "C)"},                                                              // UTF-8 already: unchanged
      {"\xE2\x82\xAC \xF0\x9F\x8C\xA7", "\xE2\x82\xAC \xF0\x9F\x8C\xA7"},  // three and four bytes
      {"2 m (\xB0"
       "C)",
       "2 m (\xC2\xB0"
       "C)"},                                                                // the data server's code page
      {"\x80\x8A\x9F", "\xE2\x82\xAC\xC5\xA0\xC5\xB8"},                      // the bytes that differ from Latin-1
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // unassigned: same number
      {"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},                      // partly UTF-8: the whole text is converted
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                  // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // above U+10FFFF
      {"ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},                          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredText(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(StoredText(c.in))) << c.in;
    EXPECT_EQ(StoredText(StoredText(c.in)), c.out) << "converted once only: " << c.in;
  }
}

// ---- Table files of the earlier declarations ----

// Runs statements on a database file, creating it when missing.
void ExecCreating(const std::string& file, const std::string& sql) {
  sqlite3* h = nullptr;
  char* err = nullptr;
  if (sqlite3_open(file.c_str(), &h) != SQLITE_OK || sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
    ADD_FAILURE() << file << ": " << (err ? err : sqlite3_errmsg(h));
  sqlite3_free(err);
  sqlite3_close(h);
}

// Writes Items.DB as the earlier declarations made it: its text column
// String(20), so texts that read as numbers were stored as numbers. Row i
// has the rowid 10 * (i + 1), Num i and one of seven names (NULL among them),
// followed by pad letters.
void WriteOldItems(const std::string& file, int rows, int pad = 0) {
  ExecCreating(file,
               "PRAGMA journal_mode=WAL; CREATE TABLE Items(\"When\" DateTime, \"Num\" Integer, "
               "\"Name\" String(20), \"Value\" Float);"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                   std::to_string(rows) +
                   ") INSERT INTO Items(rowid, \"When\", Num, Name, Value) SELECT 10 * (i + 1), "
                   "'2001-06-15 12:00:00.000', i, CASE i % 7 WHEN 0 THEN '0600' WHEN 1 THEN '+6' WHEN 2 THEN '1.0' "
                   "WHEN 3 THEN '  12' WHEN 4 THEN '1e3' WHEN 5 THEN 'RN01.GIF' END || substr(replace(hex(zeroblob(" +
                   std::to_string(pad) + ")), '0', 'x'), 1, " + std::to_string(pad) + "), 1.5 FROM n;");
}

int64_t SchemaVersion(const std::string& file) { return std::stoll(Query(file, "PRAGMA schema_version")[0][0]); }

TEST_F(DbLayer, ATableOfTheEarlierDeclarationsIsRebuiltOnceWithItsRowsAndIndexes) {
  table.IndexDefs.Add("Items_When_Num", {"When", "Num"});
  const std::string file = dir.File("Items.DB");
  WriteOldItems(file, 7);
  // What the earlier declaration did to the texts.
  EXPECT_EQ(Query(file, "select typeof(Name) from Items order by rowid"),
            (Rows{{"integer"}, {"integer"}, {"integer"}, {"integer"}, {"integer"}, {"text"}, {"null"}}));

  table.Open();
  table.Close();
  EXPECT_EQ(Columns(file, "Items"),
            (std::vector<std::string>{"WHEN DATETIME", "NUM INTEGER", "NAME VARCHAR(20)", "VALUE FLOAT"}));
  // The rows in their order, with their rowids; numbers made of texts keep
  // their text form, the other columns are as they were.
  EXPECT_EQ(Query(file, "select rowid, \"When\", Num, typeof(Name), Name, Value from Items order by rowid"),
            (Rows{{"10", "2001-06-15 12:00:00.000", "0", "text", "600", "1.5"},
                  {"20", "2001-06-15 12:00:00.000", "1", "text", "6", "1.5"},
                  {"30", "2001-06-15 12:00:00.000", "2", "text", "1", "1.5"},
                  {"40", "2001-06-15 12:00:00.000", "3", "text", "12", "1.5"},
                  {"50", "2001-06-15 12:00:00.000", "4", "text", "1000", "1.5"},
                  {"60", "2001-06-15 12:00:00.000", "5", "text", "RN01.GIF", "1.5"},
                  {"70", "2001-06-15 12:00:00.000", "6", "null", "NULL", "1.5"}}));
  EXPECT_EQ(Query(file, "select type, name from sqlite_master order by type"),
            (Rows{{"index", "Items_When_Num"}, {"table", "Items"}}));
  EXPECT_EQ(Query(file, "PRAGMA integrity_check"), (Rows{{"ok"}}));

  // A second open finds nothing to do.
  const int64_t version = SchemaVersion(file);
  table.Open();
  table.Close();
  EXPECT_EQ(SchemaVersion(file), version);

  // A table file made before the index gets it when it is opened.
  Exec(file, "DROP INDEX Items_When_Num");
  table.Open();
  table.Close();
  EXPECT_EQ(Query(file, "select name from sqlite_master where type = 'index'"), (Rows{{"Items_When_Num"}}));
}

// Texts that a file holds in bytes that are not UTF-8 are converted once,
// as new texts are; the files that they name are renamed with them, also
// where a cut conversion had linked the new name already. A name that is not
// bare renames nothing.
TEST_F(DbLayer, ConvertedTextsRenameTheFilesTheirRowsName) {
  const std::string files = dir.File("files");
  std::filesystem::create_directory(files);
  table.FileNameColumn = "Name";
  table.FileDirectory = [&](const TTable::Row& row) { return row.at("Num") == "3" ? std::string() : files + "/"; };
  const std::string file = dir.File("Items.DB");
  ExecCreating(
      file,
      "CREATE TABLE Items(\"When\" DateTime, \"Num\" Integer, \"Name\" VarChar(20), \"Value\" Float);"
      "INSERT INTO Items VALUES('x', 1, CAST(X'E92E747874' AS TEXT), 1), ('x', 2, CAST(X'E82E747874' AS TEXT), 2),"
      "('x', 3, CAST(X'E72E747874' AS TEXT), 3), ('x', 4, CAST(X'2E2E2FE4' AS TEXT), 4), ('x', 5, 'ok.txt', 5);");
  for (const char* name : {"\xE9.txt", "\xE8.txt", "\xE7.txt", "ok.txt"})
    ASSERT_TRUE(WriteFileBytes(files + "/" + name, name));
  std::filesystem::create_hard_link(files + "/\xE9.txt", files + "/\xC3\xA9.txt");  // as a cut conversion left it
  table.Open();
  table.Close();
  EXPECT_EQ(
      Query(file, "select Num, Name from Items order by Num"),
      (Rows{
          {"1", "\xC3\xA9.txt"}, {"2", "\xC3\xA8.txt"}, {"3", "\xC3\xA7.txt"}, {"4", "../\xC3\xA4"}, {"5", "ok.txt"}}));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ok.txt", "\xC3\xA8.txt", "\xC3\xA9.txt", "\xE7.txt"}));
  std::string content;
  ASSERT_TRUE(ReadFileBytes(files + "/\xC3\xA9.txt", content));
  EXPECT_EQ(content, "\xE9.txt");
  EXPECT_EQ(Query(file, "PRAGMA user_version"), (Rows{{"1"}}));

  // Done once: a text written later in other bytes is not touched again.
  Exec(file, "UPDATE Items SET Name = CAST(X'E9' AS TEXT) WHERE Num = 5");
  table.Open();
  table.Close();
  EXPECT_EQ(Query(file, "select hex(Name) from Items where Num = 5"), (Rows{{"E9"}}));
}

TEST_F(DbLayer, ATableOfOtherColumnsIsLeftAsItIs) {
  table.IndexDefs.Add("Items_When_Num", {"When", "Num"});
  const std::string file = dir.File("Items.DB");
  ExecCreating(file, "CREATE TABLE Items(\"When\" DateTime, Name String(20)); INSERT INTO Items VALUES('x', '0600');");
  const int64_t version = SchemaVersion(file);
  table.Open();
  table.Close();
  EXPECT_EQ(SchemaVersion(file), version);
  EXPECT_EQ(Query(file, "select Name from Items"), (Rows{{"600"}}));
}

TEST_F(DbLayer, AProcessKilledDuringTheRebuildLeavesTheOldTableWhole) {
  table.IndexDefs.Add("Items_When_Num", {"When", "Num"});
  const std::string file = dir.File("Items.DB");
  // Rows long enough that the rebuild spills into the write-ahead log before it ends.
  const int rows = 2000;
  WriteOldItems(file, rows, 1500);
  const Rows before = Query(file, "select rowid, typeof(Name), Name from Items order by rowid");

  const pid_t child = ::fork();
  if (child == 0) {
    // Killed when the rebuild has copied most of the rows.
    static int inserted = 0;
    sqlite3_update_hook(
        db.Handle(),
        [](void*, int op, const char*, const char* tableName, sqlite3_int64) {
          if (op == SQLITE_INSERT && std::string(tableName) != "Items" && ++inserted == rows - 100) ::raise(SIGKILL);
        },
        nullptr);
    try {
      table.Open();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the rebuild was not under way";
  // The rebuild had written into the file's log when it was cut.
  EXPECT_GT(std::filesystem::file_size(file + "-wal"), 1000000u);

  EXPECT_EQ(Columns(file, "Items")[2], "NAME STRING(20)");
  EXPECT_EQ(Query(file, "select rowid, typeof(Name), Name from Items order by rowid"), before);
  EXPECT_EQ(Query(file, "select name from sqlite_master"), (Rows{{"Items"}}));
  EXPECT_EQ(Query(file, "PRAGMA integrity_check"), (Rows{{"ok"}}));

  // The next open brings it over.
  table.Open();
  table.Close();
  EXPECT_EQ(Columns(file, "Items")[2], "NAME VARCHAR(20)");
  EXPECT_EQ(Query(file, "select count(*), min(typeof(Name)), max(typeof(Name)) from Items where Name is not null"),
            (Rows{{std::to_string(rows - rows / 7), "text", "text"}}));
}

TEST(DbConnect, FailsClearlyForABadDataDirectory) {
  tidewell_test::TempDir dir;
  struct Case {
    std::string name, path, message;
  };
  const Case cases[] = {
      {"Db", dir.Path() + "/missing", "Data directory not found"},
      {"Db", "", "no data directory"},
      {"", dir.Path(), "Database name missing"},
  };
  for (const Case& c : cases) {
    TDatabase db;
    db.DatabaseName = c.name;
    db.Params.Add("path=" + c.path);
    try {
      db.Open();
      ADD_FAILURE() << "connected to [" << c.path << "]";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(db.Connected());
  }
}

TEST(DbConnect, FailsForADirectoryThatIsNotWritable) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
  tidewell_test::TempDir dir;
  ::chmod(dir.Path().c_str(), 0500);
  TDatabase db;
  db.DatabaseName = "Db";
  db.Params.Add("path=" + dir.Path());
  EXPECT_THROW(db.Open(), EDatabaseError);
  ::chmod(dir.Path().c_str(), 0700);
}

// ---- The module's tables ----

using ModuleTables = DbFixture;

std::vector<std::string> StationColumns() {
  std::vector<std::string> cols = {"FileTime DateTime", "Station Integer", "Dtg DateTime"};
  for (const auto& [name, type] : StationElementList()) cols.push_back(name + (type == 'F' ? " Float" : " Smallint"));
  return cols;
}

// SQLite shows the declared types Integer as INTEGER: compare without case.
std::vector<std::string> Upper(std::vector<std::string> v) {
  for (auto& s : v) s = UpperCase(s);
  return v;
}

TEST_F(ModuleTables, MissingTablesAreReportedThenCreatedWithExactlyTheStoredColumns) {
  const std::vector<std::string> image = {"InsertTime DateTime", "FileTime DateTime", "VersionNo Integer",
                                          "FileName VarChar(20)", "InfoString VarChar(40)"};
  std::vector<std::string> typed = image;
  typed.push_back("Type Integer");
  const std::vector<std::string> text = {"InsertTime DateTime", "FileTime DateTime",    "Regio Integer",
                                         "VersionNo Integer",   "FileName VarChar(20)", "InfoString VarChar(40)"};
  const std::vector<std::string> station = StationColumns();
  ASSERT_EQ(station.size(), 59u);

  TVarnholdeDbModule& m = Module();
  const struct {
    TTable* table;
    const char* file;
    std::vector<std::string> columns;
  } cases[] = {
      {m.TableNlRadar, "NlRadar.DB", image},      {m.TableDlRadar, "DlRadar.DB", image},
      {m.TableGbRadar, "GbRadar.DB", image},      {m.TableSatellite, "Sat.DB", typed},
      {m.TableWeatherCharts, "Charts.DB", typed}, {m.TableTextVwKt, "TextSrt.DB", text},
      {m.TableTextVwLt, "TextLng.DB", text},      {m.TableVerwachtKt, "FcstSrt.DB", station},
      {m.TableVerwachtMt, "FcstMid.DB", station}, {m.TableVerwachtLt, "FcstLng.DB", station},
      {m.TableObservations, "Obs.DB", station},
  };
  for (const auto& c : cases) {
    boxes.Clear();
    EXPECT_FALSE(m.OpenOrCreateTable(c.table)) << c.file;
    ASSERT_EQ(boxes.Boxes().size(), 1u) << c.file;
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    EXPECT_EQ(boxes.Boxes()[0].text, std::string(" Table not present : (") + c.file + ") ");
    EXPECT_TRUE(c.table->Active());
    EXPECT_EQ(c.table->TableLevel, 7);
    EXPECT_EQ(Columns(Table(c.file), c.table->SqlName()), Upper(c.columns)) << c.file;
    // Open already, and again after closing: no box.
    boxes.Clear();
    EXPECT_TRUE(m.OpenOrCreateTable(c.table));
    m.CloseTable(c.table);
    EXPECT_TRUE(m.OpenOrCreateTable(c.table));
    EXPECT_TRUE(boxes.Boxes().empty());
    m.CloseAllTables();
    EXPECT_FALSE(c.table->Active());
  }
  EXPECT_FALSE(Exists(Table("Elements.DB")));
}

TEST_F(ModuleTables, ATableThatCanBeNeitherOpenedNorCreatedGoesToTheCaller) {
  std::filesystem::create_directory(Table("NlRadar.DB"));
  TVarnholdeDbModule& m = Module();
  EXPECT_THROW(m.OpenOrCreateTable(m.TableNlRadar), EDatabaseError);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{" Table not present : (NlRadar.DB) "});

  // The importer passes it on and records nothing.
  Product("RN01.INF", Named("RN01.GIF"));
  EXPECT_THROW(m.ImportRadar(src + "RN01.INF", src, 24), EDatabaseError);
  EXPECT_FALSE(m.TableNlRadar->Active());
  EXPECT_FALSE(Exists(data + "Radar/Nl/RN01.GIF"));
}

TEST_F(ModuleTables, ConnectsOnConstructionAndRaisesForAMissingDirectory) {
  TVarnholdeDbModule& m = Module();
  EXPECT_TRUE(m.VarnholdeDatabase->Connected());
  EXPECT_EQ(m.VarnholdeDatabase->DatabaseName, "TestDb");
  EXPECT_EQ(m.TableSatellite->DatabaseName, "TestDb");
  EXPECT_EQ(m.NlRadarDir, data + "Radar\\Nl\\");
  EXPECT_EQ(m.TextLongDir, data + "Text\\Forecast\\Long\\");
  m.VarnholdeDatabase->Close();
  m.VarnholdeDatabase->Open();
  EXPECT_TRUE(m.VarnholdeDatabase->Connected());
  module.reset();

  EXPECT_THROW(TVarnholdeDbModule(nullptr, root.Path() + "/nowhere/", "TestDb"), EDatabaseError);
  EXPECT_THROW(TVarnholdeDbModule(nullptr, data, ""), EDatabaseError);
}

}  // namespace
