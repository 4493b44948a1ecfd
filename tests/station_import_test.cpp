// The station table importer: the record loop, replacement per station run
// or per observation, merge mode, missing values and the UTC offset.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "database/StationRecord.h"
#include "platform/app/Messages.h"
#include "platform/db/Table.h"
#include "support/DbFixture.h"

using namespace platform;
using namespace dbtest;

namespace {

// A station data file built record by record. Every element holds 1 (int32)
// or 1.5 (float32) unless the record sets it.
class StationFile {
 public:
  // Date and time are decimal digits, so 20010615 and 143005 mean 15 June 2001, 14:30:05. A name
  // in values that is not in the element list is ignored without an error, so a misspelt one
  // leaves the default in place.
  StationFile& Add(int32_t station, int32_t date, int32_t time, const std::map<std::string, double>& values = {}) {
    StationRecord r;
    r.Station = station;
    r.Date = date;
    r.Time = time;
    // The setters take the position in the element list, so the counter must advance for both
    // types.
    size_t element = 0;
    for (const auto& [name, type] : StationElementList()) {
      const auto v = values.find(name);
      if (type == 'F')
        r.SetFloat(element, static_cast<float>(v == values.end() ? 1.5 : v->second));
      else
        r.SetInt(element, static_cast<int32_t>(v == values.end() ? 1 : v->second));
      ++element;
    }
    bytes += r.ToBytes();
    return *this;
  }
  // The records back to back, without a header. Tests join several of these strings or add a tail
  // of their own.
  std::string bytes;
};

class Stations : public DbFixture {
 protected:
  // Writes the info file (its FileTime the product time) and the data file.
  std::string Product(const std::string& infName, const std::string& dataName, const std::optional<std::string>& bytes,
                      int32_t date = 20010615, int32_t time = 60000) {
    // The date and time passed here are the product time only; the times of the records are
    // independent of it.
    WriteFileBytes(src + infName, InfoBytes(Named(dataName).When(date, time)));
    // Without bytes no data file is written, but one left by an earlier call stays. An empty
    // string does write a file, of length zero.
    if (bytes) WriteFileBytes(src + dataName, *bytes);
    return src + infName;
  }
  bool Import(const std::string& infPath, int type) { return Module().ImportStationTable(infPath, src, type); }
  // Rows come in the order of insertion, so a row that was deleted and inserted again moves to the
  // end.
  Rows Fcst(const std::string& cols = "Station, Dtg, El2") {
    return Query(Table("FcstSrt.DB"), "select " + cols + " from FcstSrt order by rowid");
  }
  // Sorted by key, so the order of insertion does not show here.
  Rows Obs(const std::string& cols = "Station, Dtg, El2") {
    return Query(Table("Obs.DB"), "select " + cols + " from Obs order by Station, Dtg");
  }
};

// Each element gets a value of its own, so two swapped columns cannot go unnoticed.
TEST_F(Stations, EveryElementLandsInItsOwnColumn) {
  std::map<std::string, double> values;
  std::vector<std::string> expected = {"2001-06-15 06:00:00.000", "6260", "2001-06-15 14:30:05.000"};
  int k = 0;
  for (const auto& [name, type] : StationElementList()) {
    ++k;
    if (name == "El152") {  // replaced by the UTC offset
      expected.push_back("computed");
      continue;
    }
    // The seventh element, for example, becomes 7.25 or 700. A quarter is exact in float32, so the
    // text read back has no rounding noise.
    values[name] = type == 'F' ? k + 0.25 : k * 100;
    expected.push_back(type == 'F' ? std::to_string(k) + ".25" : std::to_string(k * 100));
  }
  // The float32 values are stored as doubles; a tail shorter than a record is ignored.
  const std::string bytes = StationFile().Add(6260, 20010615, 143005, values).Add(6260, 20010615, 150000).bytes +
                            StationFile().Add(6270, 20010615, 150000).bytes + std::string(100, '\x7F');
  EXPECT_TRUE(Import(Product("TK01.INF", "TK01.BIN", bytes), 2));
  EXPECT_TRUE(boxes.Boxes().size() == 1u);  // the creation of FcstSrt.DB

  Rows rows = Fcst("*");
  ASSERT_EQ(rows.size(), 3u);
  // FileTime, Station and Dtg, followed by 56 elements.
  ASSERT_EQ(rows[0].size(), 59u);
  // The argument is the date and hour of the first record: 14:30:05 on 15 June 2001 gives
  // 2001061514.
  const auto el152 = std::to_string(SysInfo->UtcOffsetHours(2001061514));
  for (auto& e : expected)
    if (e == "computed") e = el152;
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(Fcst("Station, Dtg"), (Rows{{"6260", "2001-06-15 14:30:05.000"},
                                        {"6260", "2001-06-15 15:00:00.000"},
                                        {"6270", "2001-06-15 15:00:00.000"}}));
}

// Only exactly 32766 means missing: 32765 and 32766.5 are stored as values. 70000 and -40000 lie
// outside the 16-bit range, so they show that integers are not cut down on the way.
TEST_F(Stations, MissingValuesAreNullAndOtherValuesStayWhole) {
  const std::string bytes = StationFile()
                                .Add(1, 20010615, 0,
                                     {{"El4", 32766},
                                      {"El2", 32766.0},
                                      {"El5", 32765},
                                      {"El7", 32766.5},
                                      {"El152", 32766},
                                      {"El9", 70000},
                                      {"El16", -40000}})
                                .bytes;
  EXPECT_TRUE(Import(Product("OB01.INF", "OB01.BIN", bytes), 18));
  // The 0 in the fifth column says that El152 is not null: the computed offset replaces even a
  // missing value.
  EXPECT_EQ(Obs("El4, El2, El5, El7, El152 IS NULL, El9, El16"),
            (Rows{{"NULL", "NULL", "32765", "32766.5", "0", "70000", "-40000"}}));
}

TEST_F(Stations, UtcOffsetIsComputedForTheRecordsDate) {
  // The value is copied at once because setenv may invalidate the pointer from getenv. Afterwards
  // the pointer is only tested for null.
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "Europe/Amsterdam", 1);
  ::tzset();
  // The assignment destroys the previous object, so the global pointer must be set again before
  // anything uses it.
  sysInfo = std::make_unique<TSysInfo>();
  SysInfo = sysInfo.get();
  const std::string bytes =
      StationFile().Add(1, 20010115, 120000, {{"El152", 32766}}).Add(2, 20010715, 120000, {{"El152", 5}}).bytes;
  EXPECT_TRUE(Import(Product("OB01.INF", "OB01.BIN", bytes), 18));
  // The sign is UTC minus local time: Amsterdam is one hour ahead in January and two in July,
  // which gives -1 and -2.
  EXPECT_EQ(Obs("Station, El152"), (Rows{{"1", "-1"}, {"2", "-2"}}));
  // An unset TZ and an empty one differ, so the variable is removed again if it was not there
  // before.
  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Two deletes are told apart here. The seven-day one goes by the clock and runs in each case; the
// 30-day one goes by the product time, 25 July, and so reaches everything before 25 June, but it
// needs a data file.
TEST_F(Stations, EmptyOrMissingDataFileImportsNothingButTheAgeCleanUpRuns) {
  // Product time 40 days ahead: the 30-day delete would reach the recent row.
  struct Case {
    const char* what;
    std::optional<std::string> bytes;
    Rows left;
  };
  // The last case is one byte short of a record: 59 values of four bytes make 236.
  const Case cases[] = {
      {"missing", std::nullopt, {{"edge"}, {"recent"}}},
      // With a data file the 30-day delete runs too.
      {"empty", std::string(), {}},
      {"short", std::string(235, '\1'), {}},
  };
  // The limit is 8 June, 12:00. A row exactly on it stays, and one a second older goes.
  const TDateTime limit = At(2001, 6, 15, 12) - 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Table("FcstSrt.DB"));
    // A case without bytes writes no data file, so one from an earlier case would otherwise be
    // imported.
    std::filesystem::remove(src + "TK01.BIN");
    // Creates the table for the inserts below and closes it again. The creation shows a message
    // box, which is why the boxes are cleared before the import.
    Module().OpenOrCreateTable(Module().TableVerwachtKt);
    Module().CloseTable(Module().TableVerwachtKt);
    // El2 carries the label of the row, so the survivors can be named.
    for (const auto& [station, t] :
         {std::pair{"edge", limit}, {"old", limit - 1 / SecsPerDay}, {"recent", At(2001, 6, 14)}})
      Exec(Table("FcstSrt.DB"),
           "insert into FcstSrt(FileTime, Station, El2) values('" + Iso(t) + "', 0, '" + station + "')");
    boxes.Clear();
    EXPECT_FALSE(Import(Product("TK01.INF", "TK01.BIN", c.bytes, 20010725, 0), 2));
    EXPECT_EQ(Fcst("El2"), c.left);
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

// A change of station starts a run, which first deletes that station's rows of the same product
// time. Station 100 returns after 200, so its values 1 and 2 go and only 4 is left.
TEST_F(Stations, ForecastRunsReplaceTheirStationsRowsOfTheSameFileTime) {
  const std::string bytes = StationFile()
                                .Add(100, 20010615, 60000, {{"El2", 1}})
                                .Add(100, 20010615, 70000, {{"El2", 2}})
                                .Add(200, 20010615, 60000, {{"El2", 3}})
                                .Add(100, 20010615, 80000, {{"El2", 4}})
                                .bytes;
  // A row of another product time stays.
  EXPECT_TRUE(Import(Product("TK01.INF", "TK01.BIN", StationFile().Add(100, 20010614, 0).bytes, 20010614), 2));
  // The second pass imports the same file again and must end with the same rows, not with doubles.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(Import(Product("TK01.INF", "TK01.BIN", bytes), 2));
    EXPECT_EQ(Fcst(), (Rows{{"100", "2001-06-14 00:00:00.000", "1.5"},
                            {"200", "2001-06-15 06:00:00.000", "3.0"},
                            {"100", "2001-06-15 08:00:00.000", "4.0"}}));
  }
  // The same file as a 3-hourly forecast goes into its own table only.
  EXPECT_TRUE(Import(src + "TK01.INF", 3));
  // Two rows, as in the short-range table: the last run of station 100 replaces its first one here
  // too.
  EXPECT_EQ(Query(Table("FcstMid.DB"), "select count(*) from FcstMid"), (Rows{{"2"}}));
  EXPECT_EQ(Fcst().size(), 3u);
}

// Unlike a forecast run, an observation replaces only the row with its own station and time. The
// third record overwrites the first, 1 becoming 3, and the 07:00 row joins it.
TEST_F(Stations, ObservationsReplaceTheRowOfTheirStationAndTime) {
  const std::string bytes = StationFile()
                                .Add(1, 20010615, 60000, {{"El2", 1}})
                                .Add(2, 20010615, 60000, {{"El2", 2}})
                                .Add(1, 20010615, 60000, {{"El2", 3}})
                                .Add(1, 20010615, 70000, {{"El2", 4}})
                                .bytes;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(Import(Product("OB01.INF", "OB01.BIN", bytes), 18));
    EXPECT_EQ(Obs(), (Rows{{"1", "2001-06-15 06:00:00.000", "3.0"},
                           {"1", "2001-06-15 07:00:00.000", "4.0"},
                           {"2", "2001-06-15 06:00:00.000", "2.0"}}));
  }
}

// ZZ after the product code in the info file's name, in either case, selects merge mode. Station 1
// keeps its 1.0 against the 9, and the second record of station 2 loses to the first, which was
// added just before it.
TEST_F(Stations, MergeModeOnlyAddsMissingRows) {
  for (const char* inf : {"OBZZ.INF", "obzz.inf"}) {
    SCOPED_TRACE(inf);
    // Each name starts from a new table; otherwise the second one would find nothing to add and
    // its import would return false.
    std::filesystem::remove(Table("Obs.DB"));
    EXPECT_TRUE(Import(Product("OB01.INF", "OB01.BIN", StationFile().Add(1, 20010615, 60000, {{"El2", 1}}).bytes), 18));
    const std::string merge = StationFile()
                                  .Add(1, 20010615, 60000, {{"El2", 9}})
                                  .Add(2, 20010615, 60000, {{"El2", 3}})
                                  .Add(2, 20010615, 60000, {{"El2", 4}})
                                  .bytes;
    EXPECT_TRUE(Import(Product(inf, "OBZZ.BIN", merge), 18));
    EXPECT_EQ(Obs(), (Rows{{"1", "2001-06-15 06:00:00.000", "1.0"}, {"2", "2001-06-15 06:00:00.000", "3.0"}}));
    // Nothing left to add: false.
    EXPECT_FALSE(Import(src + inf, 18));
    EXPECT_EQ(Obs().size(), 2u);
  }
}

// Collects the text of every statement that runs on a connection.
int CollectStatement(unsigned, void* texts, void*, void* sql) {
  // For this kind of event SQLite passes the statement's text with its parameters unexpanded, so a
  // statement run for many records enters the set once.
  static_cast<std::set<std::string>*>(texts)->insert(static_cast<const char*>(sql));
  return 0;
}

// The statements are recorded while the imports run, and SQLite is then asked for the plan of each
// one that has a condition.
TEST_F(Stations, EveryStatementFindsItsRowsThroughTheIndex) {
  TVarnholdeDbModule& m = Module();
  const struct {
    TTable* table;
    int type;
    const char* info;
    const char* mergeInfo;
  } tables[] = {{m.TableVerwachtKt, 2, "TK01.INF", "TKZZ.INF"},
                {m.TableVerwachtMt, 3, "TM01.INF", "TMZZ.INF"},
                {m.TableVerwachtLt, 4, "TL01.INF", "TLZZ.INF"},
                {m.TableObservations, 18, "OB01.INF", "OBZZ.INF"}};
  const std::string bytes = StationFile().Add(1, 20010615, 0).Add(1, 20010615, 10000).Add(2, 20010615, 0).bytes;
  // A table file that already exists without the index must gain it on import, so both starting
  // points are tried.
  for (const bool madeBefore : {false, true}) {
    SCOPED_TRACE(madeBefore ? "table file made before the index" : "table made by the import");
    std::set<std::string> texts;
    sqlite3_trace_v2(m.VarnholdeDatabase->Handle(), SQLITE_TRACE_STMT, CollectStatement, &texts);
    for (const auto& t : tables) {
      std::filesystem::remove(Table(t.table->TableName));
      if (madeBefore) {
        // Only the field definitions are copied, so this file starts without the index.
        TTable bare;
        bare.DatabaseName = t.table->DatabaseName;
        bare.TableName = t.table->TableName;
        bare.FieldDefs = t.table->FieldDefs;
        bare.CreateTable();
      }
      EXPECT_TRUE(Import(Product(t.info, "DATA.BIN", bytes), t.type));
      EXPECT_TRUE(Import(Product(t.mergeInfo, "DATA.BIN", StationFile().Add(3, 20010615, 0).bytes), t.type));
    }
    // Tracing must stop before the set goes out of scope, since the connection holds a pointer to
    // it.
    sqlite3_trace_v2(m.VarnholdeDatabase->Handle(), 0, nullptr, nullptr);

    // The age deletes, the deletes of a station or an observation and the
    // counts of merge mode: three statements a table, each using the index.
    int statements = 0;
    for (const std::string& sql : texts) {
      // Inserts and table definitions have no condition and are passed over.
      if (UpperCase(sql).find(" WHERE ") == std::string::npos) continue;
      for (const auto& t : tables) {
        const std::string name = t.table->SqlName();
        // The spaces around the name make it match as a whole word only.
        if (sql.find(" " + name + " ") == std::string::npos) continue;
        ++statements;
        // The plan is made without running the statement, so its parameters may stay unbound. The
        // fourth column of a plan row holds the description that is searched below.
        const Rows plan = Query(Table(t.table->TableName), "EXPLAIN QUERY PLAN " + sql);
        ASSERT_FALSE(plan.empty()) << sql;
        for (const auto& step : plan)
          EXPECT_NE(step[3].find("INDEX " + name + "_FileTime_Station_Dtg ("), std::string::npos)
              << sql << ": " << step[3];
      }
    }
    // Four tables times three statements. Without this count the test would also pass if no
    // statement had matched at all.
    EXPECT_EQ(statements, 12);
  }
}

// Counts the rows of a table file each time window messages run.
class RowWatcher : public TMessageTarget {
 public:
  // The first message is posted here and each dispatch posts the next, so one is waiting whenever
  // the importer lets messages run.
  RowWatcher(std::string file) : file_(std::move(file)) { PostMessage(this, WM_USER + 1); }
  void Dispatch(TMessage& m) override {
    if (m.Msg != WM_USER + 1) return;
    // The count is read by file path and not through the module's table, so it shows what has
    // reached the file.
    seen.push_back(Query(file_, "select count(*) from FcstSrt")[0][0]);
    PostMessage(this, WM_USER + 1);
  }
  std::vector<std::string> seen;

 private:
  std::string file_;
};

// The table is created beforehand because the watcher may query it before the first row arrives.
// Three records must yield the counts 1, 2 and 3, each seen at least once.
TEST_F(Stations, EachRowIsOnDiskWhenWindowMessagesRunAfterIt) {
  Module().OpenOrCreateTable(Module().TableVerwachtKt);
  Module().CloseTable(Module().TableVerwachtKt);
  RowWatcher watcher(Table("FcstSrt.DB"));
  const std::string bytes = StationFile().Add(1, 20010615, 0).Add(1, 20010615, 10000).Add(2, 20010615, 0).bytes;
  EXPECT_TRUE(Import(Product("TK01.INF", "TK01.BIN", bytes), 2));
  for (const char* n : {"1", "2", "3"})
    EXPECT_NE(std::find(watcher.seen.begin(), watcher.seen.end(), n), watcher.seen.end()) << n;
}

// Looks through the links that Linux keeps for the open descriptors of this process. They hold
// resolved paths, so the path is resolved before comparing.
bool FileIsOpen(const std::string& path) {
  const auto target = std::filesystem::weakly_canonical(path);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may vanish during the walk. The error code then yields an empty path, which
    // matches nothing, instead of an exception.
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == target) return true;
  }
  return false;
}

// The third record has date 0. The two rows before it stay and make the result true, while the
// fourth record, though valid, is not imported.
TEST_F(Stations, ARecordWithAnImpossibleDateStopsTheImport) {
  const std::string bytes =
      StationFile().Add(1, 20010615, 60000).Add(2, 20010615, 60000).Add(3, 0, 0).Add(4, 20010615, 60000).bytes;
  const std::string inf = Product("TK01.INF", "TK01.BIN", bytes);
  // Starts as true, so the test also fails if no box appears and the probe never runs.
  bool openDuringBox = true;
  boxes.OnBox = [&](const tidewell_test::MessageBoxLog::Box&) { openDuringBox = FileIsOpen(src + "TK01.BIN"); };
  Module().OpenOrCreateTable(Module().TableVerwachtKt);
  Module().CloseTable(Module().TableVerwachtKt);
  boxes.Clear();
  EXPECT_TRUE(Import(inf, 2));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{" General read error: (" + inf + ") "});
  EXPECT_FALSE(openDuringBox) << "the data file is closed before the box";
  EXPECT_EQ(Fcst("Station"), (Rows{{"1"}, {"2"}}));
  // The table must be closed after the error as well, not only after a complete import.
  EXPECT_FALSE(Module().TableVerwachtKt->Active());
}

}  // namespace
