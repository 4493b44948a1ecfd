// The database layer over SQLite files and the database module's tables.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DbTestFixtures.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/locale/Locale.h"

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
  EXPECT_EQ(Query(dir.File("Items.DB"), "select * from Items"),
            (Rows{{"2001-06-15 14:30:05.000", "7", "x", "1.5"}}));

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

  const std::string hostile[] = {"O'Brien", "a\"b", "x'); drop table Items; --", "; delete from Items;",
                                 ":Num", ""};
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
                                          "FileName String(20)", "InfoString String(40)"};
  std::vector<std::string> typed = image;
  typed.push_back("Type Integer");
  const std::vector<std::string> text = {"InsertTime DateTime", "FileTime DateTime", "Regio Integer",
                                         "VersionNo Integer",   "FileName String(20)", "InfoString String(40)"};
  const std::vector<std::string> station = StationColumns();
  ASSERT_EQ(station.size(), 59u);

  TVarnholdeDbModule& m = Module();
  const struct {
    TTable* table;
    const char* file;
    std::vector<std::string> columns;
  } cases[] = {
      {m.TableNlRadar, "NlRadar.DB", image},       {m.TableDlRadar, "DlRadar.DB", image},
      {m.TableGbRadar, "GbRadar.DB", image},       {m.TableSatellite, "Sat.DB", typed},
      {m.TableWeatherCharts, "Charts.DB", typed},  {m.TableTextVwKt, "TextSrt.DB", text},
      {m.TableTextVwLt, "TextLng.DB", text},       {m.TableVerwachtKt, "FcstSrt.DB", station},
      {m.TableVerwachtMt, "FcstMid.DB", station},  {m.TableVerwachtLt, "FcstLng.DB", station},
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
