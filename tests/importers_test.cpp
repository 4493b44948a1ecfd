// The image and text importers: info records, age clean-ups, superseding,
// copies and rows.

#include <gtest/gtest.h>

#include <filesystem>

#include "database/InfoRecord.h"
#include "database/StationRecord.h"
#include "support/DbFixture.h"

using namespace platform;
using namespace dbtest;

namespace {

using Importer = bool (TVarnholdeDbModule::*)(const std::string&, const std::string&, int);

// An importer and the product type it is called with.
struct ImporterCall {
  Importer importer;
  int type;
};

class Imports : public DbFixture {
 protected:
  TDateTime Now() const { return At(2001, 6, 15, 12, 0, 0); }
  // Creates the table file of a type (closed again, no box left).
  void CreateTable(platform::TTable* table) {
    Module().OpenOrCreateTable(table);
    Module().CloseTable(table);
    boxes.Clear();
  }
  std::vector<std::string> Texts() const { return boxes.Texts(); }
  std::string ReadError(const std::string& infPath) const { return " General read error: (" + infPath + ") "; }
};

// ---- The info record ----

TEST_F(Imports, InfoRecordIsReadByItsRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string fileName;  // the product file made in the download directory
    bool result;
    bool readError;
    Rows rows;  // FileName, InfoString, VersionNo, FileTime
  };
  const std::string plain = InfoBytes(Named("RN01.GIF").Version(3).Text("radar nl"));
  const Case cases[] = {
      {"79 bytes", plain.substr(0, 79), "RN01.GIF", false, false, {}},
      {"100 bytes",
       plain + std::string(20, 'x'),
       "RN01.GIF",
       true,
       false,
       {{"RN01.GIF", "radar nl", "3", "2001-06-15 12:00:00.000"}}},
      {"16-character name, no NUL",
       InfoBytes(Named("RN0123456789.GIF").Text("sixteen")),
       "RN0123456789.GIF",
       true,
       false,
       {{"RN0123456789.GIF", "sixteen", "1", "2001-06-15 12:00:00.000"}}},
      {"climbs out", InfoBytes(Named("..\\RN01.GIF")), "", true, true, {}},
      {"climbs out with a slash", InfoBytes(Named("../RN01.GIF")), "", true, true, {}},
      {"drive", InfoBytes(Named("C:RN01.GIF")), "", true, true, {}},
      {"empty name", InfoBytes(Named("")), "", true, true, {}},
      {"dot", InfoBytes(Named(".")), "", true, true, {}},
      {"dot dot", InfoBytes(Named("..")), "", true, true, {}},
      {"30 February", InfoBytes(Named("RN01.GIF").When(20010230, 120000)), "RN01.GIF", true, true, {}},
      {"hour 24", InfoBytes(Named("RN01.GIF").When(20010615, 240000)), "RN01.GIF", true, true, {}},
  };
  // A file beside the download directory that a climbing name would reach.
  WriteFileBytes(root.File("RN01.GIF"), "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Table("NlRadar.DB"));
    std::filesystem::remove_all(data + "Radar");
    std::filesystem::create_directories(data + "Radar/Nl");
    CreateTable(Module().TableNlRadar);
    WriteFileBytes(src + "RN01.INF", c.bytes);
    if (!c.fileName.empty()) WriteFileBytes(src + c.fileName, "image");

    EXPECT_EQ(Module().ImportRadar(src + "RN01.INF", src, 24), c.result);
    EXPECT_EQ(Texts(),
              c.readError ? std::vector<std::string>{ReadError(src + "RN01.INF")} : std::vector<std::string>{});
    EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName, InfoString, VersionNo, FileTime from NlRadar"), c.rows);
    const auto copied = std::distance(std::filesystem::directory_iterator(data + "Radar/Nl"), {});
    EXPECT_EQ(copied, c.rows.empty() ? 0 : 1);
    if (!c.rows.empty()) {
      EXPECT_TRUE(Exists(data + "Radar/Nl/" + c.fileName));
    }
    EXPECT_FALSE(Exists(data + "Radar/RN01.GIF"));
    EXPECT_FALSE(Module().TableNlRadar->Active());
    boxes.Clear();
  }
  EXPECT_EQ(Read(root.File("RN01.GIF")), "outside");
}

// The records that tests, tools and benchmarks write products with: each
// field where the product files have it, and read back from there.
TEST(ProductRecords, FieldsStandWhereTheProductFilesHaveThem) {
  const std::string counting("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  InfoRecord info;
  info.VersionNo = 0x04030201;
  info.Date = 0x08070605;
  info.Time = 0x0C0B0A09;
  info.Regio = 0x100F0E0D;
  info.FileName = "ABCDEFGHIJKLMNOPQ";  // one more than its field holds
  info.InfoString = "text";
  const std::string infoBytes = info.ToBytes();
  EXPECT_EQ(infoBytes, counting + std::string(12, '\0') + "ABCDEFGHIJKLMNOP" + "text" + std::string(32, '\0'));
  const InfoRecord infoRead = InfoRecord::FromBytes(infoBytes.data());
  EXPECT_EQ(infoRead.VersionNo, info.VersionNo);
  EXPECT_EQ(infoRead.Date, info.Date);
  EXPECT_EQ(infoRead.Time, info.Time);
  EXPECT_EQ(infoRead.Regio, info.Regio);
  EXPECT_EQ(infoRead.FileName, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(infoRead.InfoString, "text");

  StationRecord station;
  station.Station = 0x04030201;
  station.Date = 0x08070605;
  station.Time = 0x0C0B0A09;
  station.SetFloat(0, 1.0f);
  station.SetInt(StationElementCount - 1, -2);
  const std::string stationBytes = station.ToBytes();
  EXPECT_EQ(stationBytes, counting.substr(0, 12) + std::string("\x00\x00\x80\x3F", 4) +
                              std::string(4 * (StationElementCount - 2), '\0') + "\xFE\xFF\xFF\xFF");
  const StationRecord stationRead = StationRecord::FromBytes(stationBytes.data());
  EXPECT_EQ(stationRead.Station, station.Station);
  EXPECT_EQ(stationRead.Date, station.Date);
  EXPECT_EQ(stationRead.Time, station.Time);
  EXPECT_EQ(stationRead.FloatAt(0), 1.0f);
  EXPECT_EQ(stationRead.IntAt(StationElementCount - 1), -2);
}

TEST_F(Imports, MissingInfoFileEndsSilently) {
  EXPECT_FALSE(Module().ImportRadar(src + "RN99.INF", src, 24));
  EXPECT_FALSE(Module().ImportChart(src + "PP99.INF", src, 12));
  // The table was created (with its box) before the reading.
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" Table not present : (NlRadar.DB) ", " Table not present : (Charts.DB) "}));
}

TEST_F(Imports, WrongProductTypesTouchNothing) {
  const ImporterCall cases[] = {
      {&TVarnholdeDbModule::ImportRadar, 12},      {&TVarnholdeDbModule::ImportRadar, 23},
      {&TVarnholdeDbModule::ImportSatellite, 12},  {&TVarnholdeDbModule::ImportSatellite, 7},
      {&TVarnholdeDbModule::ImportText, 2},        {&TVarnholdeDbModule::ImportStationTable, 0},
      {&TVarnholdeDbModule::ImportStationTable, 5}};
  const std::string inf = Product("XX01.INF", Named("XX01.GIF"));
  for (const auto& c : cases) EXPECT_FALSE((Module().*c.importer)(inf, src, c.type)) << c.type;
  EXPECT_TRUE(boxes.Boxes().empty());
  for (const auto& e : std::filesystem::directory_iterator(data))
    EXPECT_TRUE(e.is_directory()) << "unexpected " << e.path();
}

TEST_F(Imports, ProductFileIsFoundWithoutRegardToCase) {
  WriteFileBytes(src + "RN01.INF", InfoBytes(Named("RN01.GIF")));
  WriteFileBytes(src + "rn01.gif", "lower");
  EXPECT_TRUE(Module().ImportRadar(src + "RN01.INF", src, 24));
  EXPECT_EQ(Read(data + "Radar/Nl/RN01.GIF"), "lower");
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"RN01.GIF"}}));
}

TEST_F(Imports, DataDirWithoutTrailingSeparatorMakesEveryCopyFail) {
  data.pop_back();  // ".../data"
  const struct {
    Importer importer;
    int type;
    const char* file;
  } cases[] = {{&TVarnholdeDbModule::ImportRadar, 24, "NlRadar.DB"},
               {&TVarnholdeDbModule::ImportSatellite, 10, "Sat.DB"},
               {&TVarnholdeDbModule::ImportChart, 12, "Charts.DB"},
               {&TVarnholdeDbModule::ImportText, 0, "TextSrt.DB"}};
  const std::string inf = Product("XX01.INF", Named("XX01.GIF").Version(19990101));
  for (const auto& c : cases) {
    EXPECT_TRUE((Module().*c.importer)(inf, src, c.type)) << c.file;
    EXPECT_EQ(Query(data + "/" + c.file, std::string("select count(*) from ") +
                                             std::string(c.file).substr(0, std::string(c.file).find('.'))),
              (Rows{{"0"}}))
        << c.file;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(data))
    EXPECT_NE(e.path().filename(), "XX01.GIF") << e.path();
  EXPECT_FALSE(Exists(root.File("dataRadar")));
}

TEST_F(Imports, QuotesAndSemicolonsInTheRecordStayValues) {
  const std::string name = "a';--\"b;.GIF";
  const std::string info = "x'); drop table NlRadar; --";
  const std::string inf = Product("RN01.INF", Named(name).Text(info));
  EXPECT_TRUE(Module().ImportRadar(inf, src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName, InfoString from NlRadar"), (Rows{{name, info}}));
  // Found again by that name: the second import replaces the row.
  EXPECT_TRUE(Module().ImportRadar(inf, src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select count(*) from NlRadar"), (Rows{{"1"}}));
}

// ---- What the tables hold ----

TEST_F(Imports, EveryTextColumnHoldsTheTextExactlyAsTheProductHasIt) {
  const std::vector<std::string> texts = {"0600", "+6", "1.0", "  12", "1e3"};
  const ImporterCall kinds[] = {{&TVarnholdeDbModule::ImportRadar, 24}, {&TVarnholdeDbModule::ImportRadar, 25},
                                {&TVarnholdeDbModule::ImportRadar, 26}, {&TVarnholdeDbModule::ImportSatellite, 10},
                                {&TVarnholdeDbModule::ImportChart, 12}, {&TVarnholdeDbModule::ImportText, 0},
                                {&TVarnholdeDbModule::ImportText, 1}};
  for (const auto& k : kinds)
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string inf =
          Product("XX.INF", Named(texts[i]).Version(20010615).Text(texts[(i + 1) % texts.size()]), texts[i]);
      EXPECT_TRUE((Module().*k.importer)(inf, src, k.type)) << k.type << " " << texts[i];
      EXPECT_EQ(Read(Module().TableOfType(k.type).productDir + texts[i]), texts[i]) << k.type;
    }

  // Every text column of every table, read by a plain SQLite reader.
  TVarnholdeDbModule& m = Module();
  int checked = 0;
  for (TTable* t :
       {m.TableNlRadar, m.TableDlRadar, m.TableGbRadar, m.TableSatellite, m.TableWeatherCharts, m.TableTextVwKt,
        m.TableTextVwLt, m.TableVerwachtKt, m.TableVerwachtMt, m.TableVerwachtLt, m.TableObservations}) {
    for (const TFieldDef& f : t->FieldDefs.Items()) {
      if (f.DataType != TFieldType::String) continue;
      SCOPED_TRACE(t->TableName + " " + f.Name);
      Rows expected;
      for (size_t i = 0; i < texts.size(); ++i)
        expected.push_back({"text", f.Name == "FileName" ? texts[i] : texts[(i + 1) % texts.size()]});
      EXPECT_EQ(Query(Table(t->TableName),
                      "select typeof(" + f.Name + "), " + f.Name + " from " + t->SqlName() + " order by rowid"),
                expected);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 14);  // FileName and InfoString of the seven image and text tables
}

TEST_F(Imports, ATextThatIsNotUtf8IsStoredAsWindows1252AndTheCopyIsNamedLikeItsRow) {
  const std::string raw = "T\xE9MP.GIF", utf8 = "T\xC3\xA9MP.GIF";  // the data server's code page
  const Info info = Named(raw).Text(
      "2 m (\xB0"
      "C)");
  EXPECT_TRUE(Module().ImportRadar(Product("RN01.INF", info, "first"), src, 24));
  EXPECT_TRUE(Module().ImportRadar(Product("RN02.INF", Named("RN02.GIF")
                                                           .Text("2 m (\xC2\xB0"
                                                                 "C)")),
                                   src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName, InfoString from NlRadar order by rowid"),
            (Rows{{utf8,
                   "2 m (\xC2\xB0"
                   "C)"},
                  {"RN02.GIF",
                   "2 m (\xC2\xB0"
                   "C)"}}));
  EXPECT_EQ(Read(data + "Radar/Nl/" + utf8), "first");
  EXPECT_FALSE(Exists(data + "Radar/Nl/" + raw));

  // The same product again replaces that row and file.
  EXPECT_TRUE(Module().ImportRadar(Product("RN01.INF", info, "second"), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select count(*) from NlRadar where FileName = '" + utf8 + "'"), (Rows{{"1"}}));
  EXPECT_EQ(Read(data + "Radar/Nl/" + utf8), "second");

  // A week later the age clean-up removes the file that the row names.
  clock.Set(At(2001, 6, 23));
  EXPECT_TRUE(Module().ImportRadar(Product("RN03.INF", Named("RN03.GIF").When(20010623, 0)), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"RN03.GIF"}}));
  EXPECT_FALSE(Exists(data + "Radar/Nl/" + utf8));
  EXPECT_EQ(Texts().size(), 1u);  // the creation of NlRadar.DB
}

// Table files of earlier versions hold the rows' texts in the bytes that
// were received: in the earlier declarations (String(n)), or already
// rebuilt with the stored ones. Their texts are brought to the form that new
// rows have, and their files renamed to match, so that the age clean-up and
// the superseding find them like new ones.
TEST_F(Imports, RowsOfOlderTableFilesAreSupersededAndAgedOutLikeNewOnes) {
  const std::string raw = "T\xE9MP.GIF", utf8 = "T\xC3\xA9MP.GIF";
  const std::string rawText = "cast(x'54E94D502E474946' as text)";  // the bytes of raw
  const auto legacy = [&](const std::string& file, const std::string& sql) {
    ASSERT_TRUE(platform::WriteFileBytes(data + file, ""));
    Exec(data + file, sql);
  };
  // A radar row of nine days: its file goes with it.
  legacy("NlRadar.DB",
         "create table NlRadar(InsertTime DateTime, FileTime DateTime, VersionNo Integer, FileName String(20), "
         "InfoString String(40)); insert into NlRadar values('2001-06-06 12:00:00.000', '2001-06-06 12:00:00.000', "
         "1, " +
             rawText + ", cast(x'B0' as text));");
  ASSERT_TRUE(platform::WriteFileBytes(data + "Radar/Nl/" + raw, "old"));
  EXPECT_TRUE(Module().ImportRadar(Product("RN01.INF", Named("RN01.GIF")), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"RN01.GIF"}}));
  EXPECT_FALSE(Exists(data + "Radar/Nl/" + raw));
  EXPECT_FALSE(Exists(data + "Radar/Nl/" + utf8));

  // A text table already rebuilt with the stored declarations, whose row
  // the same name supersedes.
  legacy("TextSrt.DB",
         "create table TextSrt(InsertTime DateTime, FileTime DateTime, Regio Integer, VersionNo Integer, "
         "FileName VarChar(20), InfoString VarChar(40)); insert into TextSrt values('2001-06-15 06:00:00.000', "
         "'2001-06-15 06:00:00.000', 1, 1, " +
             rawText + ", 'old');");
  ASSERT_TRUE(platform::WriteFileBytes(data + "Text/Forecast/Short/" + raw, "old text"));
  EXPECT_TRUE(Module().ImportText(Product("WK.INF", Named(raw).Text("new"), "new text"), src, 0));
  EXPECT_EQ(Query(Table("TextSrt.DB"), "select FileName, InfoString from TextSrt"), (Rows{{utf8, "new"}}));
  EXPECT_EQ(Read(data + "Text/Forecast/Short/" + utf8), "new text");
  EXPECT_FALSE(Exists(data + "Text/Forecast/Short/" + raw));

  // A satellite row keeps its file in the directory of its type, under the
  // name its row now has.
  legacy("Sat.DB",
         "create table Sat(InsertTime DateTime, FileTime DateTime, VersionNo Integer, FileName String(20), "
         "InfoString String(40), Type Integer); insert into Sat values('2001-06-15 06:00:00.000', "
         "'2001-06-15 06:00:00.000', 1, " +
             rawText + ", '', 10);");
  ASSERT_TRUE(platform::WriteFileBytes(data + "Sat/Europe/" + raw, "picture"));
  CreateTable(Module().TableSatellite);
  EXPECT_EQ(Query(Table("Sat.DB"), "select FileName from Sat"), (Rows{{utf8}}));
  EXPECT_EQ(Read(data + "Sat/Europe/" + utf8), "picture");
  EXPECT_FALSE(Exists(data + "Sat/Europe/" + raw));
  EXPECT_EQ(Query(Table("Sat.DB"), "PRAGMA user_version"), (Rows{{"1"}})) << "done once";
}

TEST_F(Imports, AProductNamedLikeANumberIsSupersededAndAgedOutWithItsOwnFile) {
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("600").Version(7), "600"), src, 24));
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("0600").Version(101), "0600"), src, 24));
  // Another version supersedes the 101 row "0600": its file goes, "600" stays.
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN09.GIF").Version(7)), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar order by rowid"), (Rows{{"600"}, {"RN09.GIF"}}));
  EXPECT_FALSE(Exists(data + "Radar/Nl/0600"));
  EXPECT_EQ(Read(data + "Radar/Nl/600"), "600");

  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("0600").Version(7), "0600"), src, 24));
  clock.Set(At(2001, 6, 23));
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN10.GIF").When(20010623, 0)), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"RN10.GIF"}}));
  for (const char* gone : {"600", "0600", "RN09.GIF"}) EXPECT_FALSE(Exists(data + "Radar/Nl/" + gone)) << gone;
}

// ---- Age clean-ups ----

struct AgeCase {
  const char* name;
  Importer importer;
  int type, otherType;
  const char* file;
  const char* table;
  const char* dir;
  const char* typeColumn;  // "" when the table has none
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class AgeCleanUp : public Imports, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(AgeCleanUp, RowsOlderThanSevenDaysGoWithTheirFilesOnlyForTheirOwnType) {
  const AgeCase& c = GetParam();
  TTable* table = Module().TableOfType(c.type).table;
  CreateTable(table);
  const TDateTime limit = Now() - 7;
  auto seed = [&](const std::string& name, TDateTime fileTime, int type) {
    const bool typed = *c.typeColumn != '\0';
    Exec(Table(c.file), "insert into " + std::string(c.table) + "(FileTime, FileName" + (typed ? ", Type" : "") +
                            ") values('" + Iso(fileTime) + "', '" + name + "'" +
                            (typed ? ", " + std::to_string(type) : "") + ")");
    WriteFileBytes(data + c.dir + name, name);
  };
  seed("EDGE.GIF", limit, c.type);                    // exactly seven days: stays
  seed("OLD.GIF", limit - 1.0 / SecsPerDay, c.type);  // a second older: goes
  seed("OLD.GIF", Now(), c.type);                     // ... with every row of its name

  // An import of the other type leaves the rows alone.
  WriteFileBytes(src + "XX01.INF", "short");
  EXPECT_FALSE((Module().*c.importer)(src + "XX01.INF", src, c.otherType));
  EXPECT_EQ(Query(Table(c.file), std::string("select count(*) from ") + c.table), (Rows{{"3"}}));
  // In a shared table, an old row of the other type stays through this type's clean-up.
  if (*c.typeColumn) seed("OTHER.GIF", limit - 1, c.otherType);

  // An import of its own type, even with a short info file, cleans up.
  EXPECT_FALSE((Module().*c.importer)(src + "XX01.INF", src, c.type));
  Rows left = {{"EDGE.GIF"}};
  if (*c.typeColumn) left.push_back({"OTHER.GIF"});
  EXPECT_EQ(Query(Table(c.file), std::string("select FileName from ") + c.table + " order by rowid"), left);
  EXPECT_TRUE(Exists(data + c.dir + "EDGE.GIF"));
  EXPECT_FALSE(Exists(data + c.dir + "OLD.GIF"));
  EXPECT_TRUE(boxes.Boxes().size() <= 1u);  // at most the other table's creation
}

INSTANTIATE_TEST_SUITE_P(Tables, AgeCleanUp,
                         ::testing::Values(AgeCase{"Radar", &TVarnholdeDbModule::ImportRadar, 24, 26, "NlRadar.DB",
                                                   "NlRadar", "Radar/Nl/", ""},
                                           AgeCase{"Sat", &TVarnholdeDbModule::ImportSatellite, 10, 11, "Sat.DB", "Sat",
                                                   "Sat/Europe/", "Type"},
                                           AgeCase{"Text", &TVarnholdeDbModule::ImportText, 0, 1, "TextSrt.DB",
                                                   "TextSrt", "Text/Forecast/Short/", ""}),
                         [](const ::testing::TestParamInfo<AgeCase>& i) { return std::string(i.param.name); });

// ---- Radar ----

TEST_F(Imports, RadarImageReplacesTheImageOfItsName) {
  EXPECT_TRUE(Module().ImportRadar(Product("RN01.INF", Named("RN01.GIF").Version(1).Text("one"), "first"), src, 24));
  EXPECT_TRUE(Module().ImportRadar(
      Product("RN01.INF", Named("RN01.GIF").Version(2).When(20010615, 121500).Text("two"), "second"), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select InsertTime, FileTime, VersionNo, FileName, InfoString from NlRadar"),
            (Rows{{"2001-06-15 12:15:00.000", "2001-06-15 12:15:00.000", "2", "RN01.GIF", "two"}}));
  EXPECT_EQ(Read(data + "Radar/Nl/RN01.GIF"), "second");
  EXPECT_TRUE(boxes.Boxes().size() == 1u);  // the creation of NlRadar.DB
}

TEST_F(Imports, RadarRowsOfVersion101LastUntilAnotherVersionArrives) {
  for (const char* n : {"RN01.GIF", "RN02.GIF", "RN03.GIF", "RN04.GIF"})
    EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named(n).Version(101)), src, 24));
  const std::string count101 = "select count(*) from NlRadar where VersionNo = 101";
  EXPECT_EQ(Query(Table("NlRadar.DB"), count101), (Rows{{"4"}}));

  // Another region's rows of version 101 are not touched.
  EXPECT_TRUE(Module().ImportRadar(Product("RG.INF", Named("RG01.GIF").Version(101)), src, 26));

  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN05.GIF").Version(7)), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName, VersionNo from NlRadar"), (Rows{{"RN05.GIF", "7"}}));
  for (const char* n : {"RN01.GIF", "RN02.GIF", "RN03.GIF", "RN04.GIF"}) EXPECT_FALSE(Exists(data + "Radar/Nl/" + n));
  EXPECT_EQ(Query(Table("GbRadar.DB"), "select FileName from GbRadar"), (Rows{{"RG01.GIF"}}));

  // Version 7 again, its product file missing: the copy fails before
  // anything goes, so the 101 row and the row of its name stay with their
  // files; nothing is added or shown, and the result is true.
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN06.GIF").Version(101)), src, 24));
  std::filesystem::remove(src + "RN05.GIF");
  boxes.Clear();
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN05.GIF").Version(7), ""), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName, VersionNo from NlRadar order by FileName"),
            (Rows{{"RN05.GIF", "7"}, {"RN06.GIF", "101"}}));
  EXPECT_TRUE(Exists(data + "Radar/Nl/RN05.GIF"));
  EXPECT_TRUE(Exists(data + "Radar/Nl/RN06.GIF"));
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The copy is written under a name of its own and renamed into place: a
// link planted at the product's name is replaced, one planted where an
// earlier copy wrote its temporary file is not followed, and what they point
// to stays as it was.
TEST_F(Imports, AProductCopyReplacesALinkAndNotWhatItPointsTo) {
  const std::string outside = root.Path() + "/outside.gif";
  ASSERT_TRUE(platform::WriteFileBytes(outside, "not ours"));
  std::filesystem::create_symlink(outside, data + "Radar/Nl/RN07.GIF");
  std::filesystem::create_symlink(outside, data + "Radar/Nl/RN07.GIF.tw-copy");
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("RN07.GIF"), "radar"), src, 24));
  EXPECT_FALSE(std::filesystem::is_symlink(data + "Radar/Nl/RN07.GIF"));
  EXPECT_EQ(Read(data + "Radar/Nl/RN07.GIF"), "radar");
  EXPECT_EQ(Read(outside), "not ours");
}

TEST_F(Imports, AnOldRadarImageIsRecordedAndGoesAtTheNextImport) {
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("OLD.GIF").When(20010601, 0)), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"OLD.GIF"}}));
  EXPECT_TRUE(Module().ImportRadar(Product("RN.INF", Named("NEW.GIF")), src, 24));
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"NEW.GIF"}}));
  EXPECT_FALSE(Exists(data + "Radar/Nl/OLD.GIF"));
}

// ---- Satellite ----

TEST_F(Imports, SatellitePicturesAreKeptPerType) {
  EXPECT_TRUE(Module().ImportSatellite(Product("NI.INF", Named("SAT.JPG").Version(1), "holland"), src, 8));
  EXPECT_TRUE(Module().ImportSatellite(Product("EI.INF", Named("SAT.JPG").Version(2), "europe"), src, 10));
  clock.Advance(90);
  EXPECT_TRUE(Module().ImportSatellite(Product("EI.INF", Named("SAT.JPG").Version(3), "europe 2"), src, 10));
  EXPECT_EQ(Query(Table("Sat.DB"), "select InsertTime, FileTime, VersionNo, FileName, Type from Sat order by Type"),
            (Rows{{"2001-06-15 12:00:00.000", "2001-06-15 12:00:00.000", "1", "SAT.JPG", "8"},
                  {"2001-06-15 12:01:30.000", "2001-06-15 12:00:00.000", "3", "SAT.JPG", "10"}}));
  EXPECT_EQ(Read(data + "Sat/Holland/SAT.JPG"), "holland");
  EXPECT_EQ(Read(data + "Sat/Europe/SAT.JPG"), "europe 2");
}

// ---- Charts ----

TEST_F(Imports, ChartsKeepTheNewestRunOfEachType) {
  auto chart = [&](const char* name, int32_t run, int type, const std::string& content = "chart") {
    return Module().ImportChart(Product("PP.INF", Named(name).Version(run), content), src, type);
  };
  auto rows = [&](int type) {
    return Query(Table("Charts.DB"),
                 "select FileName, VersionNo from Charts where Type = " + std::to_string(type) + " order by rowid");
  };
  // An empty type counts as run 19980101.
  EXPECT_TRUE(chart("PP00.GIF", 19980100, 12));
  EXPECT_EQ(rows(12), Rows{});
  EXPECT_FALSE(Exists(data + "Charts/PP00.GIF"));
  EXPECT_TRUE(chart("PP01.GIF", 19980101, 12));
  EXPECT_EQ(rows(12), (Rows{{"PP01.GIF", "19980101"}}));

  EXPECT_TRUE(chart("RR01.GIF", 2000010100, 13));  // another type, never touched below

  const int32_t n = 2001061500;
  EXPECT_TRUE(chart("PP02.GIF", n, 12));              // a newer run removes the older one
  EXPECT_TRUE(chart("PP03.GIF", n, 12));              // same run: beside it
  EXPECT_TRUE(chart("PP02.GIF", n, 12, "replaced"));  // same run and name: replaces it
  EXPECT_EQ(rows(12), (Rows{{"PP03.GIF", std::to_string(n)}, {"PP02.GIF", std::to_string(n)}}));
  EXPECT_FALSE(Exists(data + "Charts/PP01.GIF"));
  EXPECT_EQ(Read(data + "Charts/PP02.GIF"), "replaced");

  EXPECT_TRUE(chart("PP04.GIF", n - 100, 12));  // an older run: ignored
  EXPECT_EQ(rows(12).size(), 2u);
  EXPECT_FALSE(Exists(data + "Charts/PP04.GIF"));

  EXPECT_TRUE(chart("PP05.GIF", n + 100, 12));
  EXPECT_EQ(rows(12), (Rows{{"PP05.GIF", std::to_string(n + 100)}}));
  EXPECT_FALSE(Exists(data + "Charts/PP02.GIF"));
  EXPECT_FALSE(Exists(data + "Charts/PP03.GIF"));
  EXPECT_EQ(rows(13), (Rows{{"RR01.GIF", "2000010100"}}));
  EXPECT_TRUE(Exists(data + "Charts/RR01.GIF"));
  EXPECT_EQ(Query(Table("Charts.DB"), "select distinct InsertTime from Charts"), (Rows{{Iso(Now())}}));
}

// ---- Texts ----

TEST_F(Imports, TextReplacesTheTextOfItsNameInItsOwnTable) {
  EXPECT_TRUE(Module().ImportText(Product("WK.INF", Named("WK06.TXT").Version(1).Regio(3), "short 1"), src, 0));
  EXPECT_TRUE(Module().ImportText(Product("WL.INF", Named("WK06.TXT").Version(9).Regio(9), "medium"), src, 1));
  EXPECT_TRUE(Module().ImportText(
      Product("WK.INF", Named("WK06.TXT").Version(2).Regio(4).When(20010614, 63000).Text("t"), "short 2"), src, 0));
  EXPECT_EQ(Query(Table("TextSrt.DB"), "select * from TextSrt"),
            (Rows{{"2001-06-14 06:30:00.000", "2001-06-14 06:30:00.000", "4", "2", "WK06.TXT", "t"}}));
  EXPECT_EQ(Query(Table("TextLng.DB"), "select Regio, VersionNo, FileName from TextLng"),
            (Rows{{"9", "9", "WK06.TXT"}}));
  EXPECT_EQ(Read(data + "Text/Forecast/Short/WK06.TXT"), "short 2");
  EXPECT_EQ(Read(data + "Text/Forecast/Long/WK06.TXT"), "medium");

  // The text file missing: the earlier text stays, nothing new, nothing shown.
  boxes.Clear();
  std::filesystem::remove(src + "WK06.TXT");
  EXPECT_TRUE(Module().ImportText(Product("WK.INF", Named("WK06.TXT"), ""), src, 0));
  EXPECT_EQ(Query(Table("TextSrt.DB"), "select count(*) from TextSrt"), (Rows{{"1"}}));
  EXPECT_EQ(Read(data + "Text/Forecast/Short/WK06.TXT"), "short 2");
  EXPECT_TRUE(boxes.Boxes().empty());

  // Dated 0: a read error, nothing copied or inserted.
  const std::string inf = Product("WK.INF", Named("WK07.TXT").When(0, 0), "text");
  EXPECT_TRUE(Module().ImportText(inf, src, 0));
  EXPECT_EQ(Texts(), std::vector<std::string>{ReadError(inf)});
  EXPECT_EQ(Query(Table("TextSrt.DB"), "select count(*) from TextSrt"), (Rows{{"1"}}));
  EXPECT_FALSE(Exists(data + "Text/Forecast/Short/WK07.TXT"));
}

}  // namespace
