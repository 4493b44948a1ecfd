// The image and text importers: radar, satellite, charts and forecast texts.

#include "database/InfoRecord.h"
#include "database/StatementShapes.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/db/StoredText.h"
#include "platform/files/Files.h"

using namespace platform;
using namespace statements;

namespace {

constexpr int32_t kPlaceholderVersion = 101;  // radar rows that last until another version arrives
constexpr int32_t kFirstChartRun = 19980101;  // the run of a chart type without rows

// The type ranges guard the public methods below: a type outside its family is turned away before
// a table is looked up for it.
bool IsRadarType(int t) { return t >= 24 && t <= 26; }
bool IsSatType(int t) { return t >= 8 && t <= 11; }
bool IsTextType(int t) { return t == 0 || t == 1; }

// The product file is copied into its product directory under a name of its
// own before anything that it supersedes goes, and takes its name once that
// is gone: a copy that fails costs nothing. A failure is kept as the
// import's error. The source is the unpacked file under its own bytes, the
// copy is named as the row names it.
bool StageProduct(TVarnholdeDbModule& m, TStagedCopy& copy, const std::string& srcDir, const std::string& productDir,
                  const InfoRecord& rec) {
  if (copy.Stage(srcDir + rec.FileName, productDir + StoredText(rec.FileName))) return true;
  m.ImportError = copy.Error();
  // A product file that its archive did not bring would be missing again.
  m.ImportRetry = !copy.SourceMissing();
  if (copy.SourceMissing()) m.ImportMissing = rec.FileName;
  return false;
}

// Comes after the superseded rows and files were deleted. On false the caller must not insert its
// row, which would name a file that is not in place; the import is marked for another try.
bool PlaceProduct(TVarnholdeDbModule& m, TStagedCopy& copy) {
  if (copy.Place()) return true;
  m.ImportError = copy.Error();
  m.ImportRetry = true;
  return false;
}

// The parameters must stand in the order of ImageInsertValues, because values are bound by
// position. With a type there is a sixth parameter at the end, and the caller appends its value
// last.
Lines ImageInsertLines(const std::string& table, bool withType) {
  return {"insert into " + table + "( InsertTime,  FileTime,  VersionNo,  FileName,  InfoString" +
              (withType ? ", Type)" : ")"),
          std::string("values(:InsertTime,  :FileTime, :VersionNo, :FileName, :InfoString") +
              (withType ? ", :Type);" : ");")};
}

Values ImageInsertValues(TDateTime insertTime, TDateTime fileTime, int32_t versionNo, const std::string& fileName,
                         const std::string& infoString) {
  return {DateTimeValue(insertTime), DateTimeValue(fileTime), IntegerValue(versionNo), TextValue(fileName),
          TextValue(infoString)};
}

// The rows of one FileName and Type, with their files (Sat.DB, Charts.DB).
void DeleteTypedByFileName(TVarnholdeDbModule& m, const TVarnholdeDbModule::TypeTable& t, TQuery* query,
                           const std::string& fileName, int type) {
  // One condition serves both the select and the delete, so the files removed are those of the
  // rows removed. A row with the same name but another type does not match.
  const std::string where = "where FileName = :FileName AND Type = :Type;";
  SelectAndDelete(m, t.table, query, {"select * from " + t.sqlName + " ", where},
                  {"delete from " + t.sqlName + " ", where}, {TextValue(fileName), IntegerValue(type)}, t.productDir);
}

// The rows of one FileName, with their files (radar and text tables).
void DeleteByFileName(TVarnholdeDbModule& m, const TVarnholdeDbModule::TypeTable& t, TQuery* query,
                      const std::string& fileName, const std::string& deleteLine) {
  SelectAndDelete(m, t.table, query, {"select * from " + t.sqlName, "where FileName = :FileName;"},
                  {deleteLine, "where FileName = :FileName;"}, {TextValue(fileName)}, t.productDir);
}

// The rows whose FileTime lies before testTime, and every row of their
// names, with their files (radar and text tables).
void DeleteOlderThan(TVarnholdeDbModule& m, const TVarnholdeDbModule::TypeTable& t, TQuery* query, TDateTime testTime,
                     const std::string& deleteLine) {
  // Works in two steps: the select finds the names of old rows, then each name is deleted without
  // regard to time. If a name has one row before testTime and one after it, both go, since the
  // file they share goes too and no row may be left pointing at it.
  CollectAndDelete(
      m, t.table, query, {"select * from " + t.sqlName, "where FileTime < :TestTime;"}, {DateTimeValue(testTime)},
      [&](const std::string& name, Lines& lines, Values& values) {
        lines = {deleteLine, "where FileName = :FileName;"};
        values = {TextValue(name)};
      },
      t.productDir);
}

}  // namespace

// ---- Radar ----

void TVarnholdeDbModule::DeleteRadarOlderThan(TQuery* query, TDateTime testTime, int productType) {
  if (!IsRadarType(productType)) return;
  const TypeTable t = TableOfType(productType);
  DeleteOlderThan(*this, t, query, testTime, "delete from " + t.sqlName);
}

// The import calls this with the placeholder version to clear all such rows of the table at once,
// whatever their file names.
void TVarnholdeDbModule::DeleteRadarByVersion(TQuery* query, int32_t versionNo, int productType) {
  if (!IsRadarType(productType)) return;
  const TypeTable t = TableOfType(productType);
  SelectAndDelete(*this, t.table, query, {"select * from " + t.sqlName, "where VersionNo = :VersionNo;"},
                  {"delete from " + t.sqlName, "where VersionNo = :VersionNo;"}, {IntegerValue(versionNo)},
                  t.productDir);
}

void TVarnholdeDbModule::DeleteRadarByFileName(TQuery* query, const std::string& fileName, int productType) {
  if (!IsRadarType(productType)) return;
  const TypeTable t = TableOfType(productType);
  DeleteByFileName(*this, t, query, fileName, "delete from " + t.sqlName);
}

void TVarnholdeDbModule::InsertRadarRecord(TQuery* query, TDateTime insertTime, TDateTime fileTime, int32_t versionNo,
                                           const std::string& fileName, const std::string& infoString,
                                           int productType) {
  if (!IsRadarType(productType)) return;
  const TypeTable t = TableOfType(productType);
  Write(*this, t.table, query, ImageInsertLines(t.sqlName, false),
        ImageInsertValues(insertTime, fileTime, versionNo, fileName, infoString));
}

bool TVarnholdeDbModule::ImportRadar(const std::string& infPath, const std::string& srcDir, int productType) {
  BeginImport();
  if (!IsRadarType(productType)) return false;
  const TypeTable t = TableOfType(productType);
  // The age limit is fixed once, before the table is opened, and the clean-up step uses that same
  // moment.
  const TDateTime testTime = Now() - DateTimeSpan(kAgeLimit);
  TQuery* query = CreateQuery();
  ImportSteps steps;
  // The steps capture locals by reference. That holds because RunImport runs them before this
  // method returns; they must not be kept for later.
  steps.ageCleanup = [&] { DeleteRadarOlderThan(query, testTime, productType); };
  steps.withRecord = [&](const InfoRecord& rec, bool&) {
    const TDateTime fileTime = rec.FileTime(Sys());
    const std::string name = StoredText(rec.FileName);
    TStagedCopy copy;
    // Leaving here keeps the old rows and files as they were, because no delete has run for this
    // record yet.
    if (!StageProduct(*this, copy, srcDir, t.productDir, rec)) return;
    // A record with version 205 first removes all rows of version 101, then the rows of its own
    // name. A record that is itself version 101 skips this step and replaces only its own name, so
    // other placeholders stay beside it.
    if (rec.VersionNo != kPlaceholderVersion) DeleteRadarByVersion(query, kPlaceholderVersion, productType);
    DeleteRadarByFileName(query, name, productType);
    // The row is written last, once its file has its final name. Radar rows take the product's own
    // time as InsertTime too, unlike satellite and chart rows, which take the current time.
    if (PlaceProduct(*this, copy))
      InsertRadarRecord(query, fileTime, fileTime, rec.VersionNo, name, rec.InfoString, productType);
  };
  return RunImport(*this, t.table, {query}, infPath, steps);
}

// ---- Satellite ----

void TVarnholdeDbModule::DeleteSatOlderThan(TQuery* query, TDateTime testTime, int productType) {
  if (!IsSatType(productType)) return;
  const TypeTable t = TableOfType(productType);
  // Both statements carry the type, so rows of another satellite type in the same table keep their
  // own life. As with radar, a name found old loses its newer rows of this type as well.
  CollectAndDelete(
      *this, t.table, query, {"select * from " + t.sqlName + " ", "where FileTime < :TestTime AND Type = :Type;"},
      {DateTimeValue(testTime), IntegerValue(productType)},
      [&](const std::string& name, Lines& lines, Values& values) {
        lines = {"delete from " + t.sqlName + " ", "where FileName = :FileName AND Type = :Type;"};
        values = {TextValue(name), IntegerValue(productType)};
      },
      t.productDir);
}

void TVarnholdeDbModule::DeleteSatByFileName(TQuery* query, const std::string& fileName, int productType) {
  if (!IsSatType(productType)) return;
  DeleteTypedByFileName(*this, TableOfType(productType), query, fileName, productType);
}

void TVarnholdeDbModule::InsertSatRecord(TQuery* query, TDateTime insertTime, TDateTime fileTime, int32_t versionNo,
                                         const std::string& fileName, const std::string& infoString, int productType) {
  if (!IsSatType(productType)) return;
  const TypeTable t = TableOfType(productType);
  Values values = ImageInsertValues(insertTime, fileTime, versionNo, fileName, infoString);
  // The type must be appended last, to match the :Type parameter that ends the insert statement.
  values.push_back(IntegerValue(productType));
  Write(*this, t.table, query, ImageInsertLines(t.sqlName, true), values);
}

bool TVarnholdeDbModule::ImportSatellite(const std::string& infPath, const std::string& srcDir, int productType) {
  BeginImport();
  if (!IsSatType(productType)) return false;
  const TypeTable t = TableOfType(productType);
  const TDateTime testTime = Now() - DateTimeSpan(kAgeLimit);
  TQuery* query = CreateQuery();
  ImportSteps steps;
  steps.ageCleanup = [&] { DeleteSatOlderThan(query, testTime, productType); };
  steps.withRecord = [&](const InfoRecord& rec, bool&) {
    const TDateTime fileTime = rec.FileTime(Sys());
    const std::string name = StoredText(rec.FileName);
    TStagedCopy copy;
    if (!StageProduct(*this, copy, srcDir, t.productDir, rec)) return;
    // Only the same name and type is superseded here. Satellite images with other names stay until
    // the age clean-up reaches them.
    DeleteSatByFileName(query, name, productType);
    if (PlaceProduct(*this, copy))
      InsertSatRecord(query, Now(), fileTime, rec.VersionNo, name, rec.InfoString, productType);
  };
  return RunImport(*this, t.table, {query}, infPath, steps);
}

// ---- Charts ----

namespace {
// Charts of every type share this one table and directory, so the chart methods take it directly,
// without a type range check; the type only selects rows.
TVarnholdeDbModule::TypeTable ChartTable(const TVarnholdeDbModule& m) {
  return {m.TableWeatherCharts, m.TableWeatherCharts->SqlName(), m.ChartsDir};
}
}  // namespace

// Returns -1 while the table is closed, which is below any run number that is not negative.
int32_t TVarnholdeDbModule::GetLastChartRun(TQuery* query, int productType) {
  const TypeTable t = ChartTable(*this);
  if (!t.table->Active()) return -1;
  SetStatement(query, {"Select MAX(VersionNo) AS MaxRunTime from " + t.sqlName + " where Type = :Type;"},
               {IntegerValue(productType)});
  query->Open();
  const TField run = query->FieldByName("MaxRunTime");
  // MAX over no rows gives NULL, which reads as empty text. The first run then stands in, so for a
  // chart type without rows a run of 19970512 is still ignored, while 19980101 and later are
  // accepted.
  return run.AsString().empty() ? kFirstChartRun : run.AsInteger();
}

// Removes newer runs as well as older ones. The import calls it only after its check against the
// last run, when no newer run of the type is stored.
void TVarnholdeDbModule::DeleteOtherChartRuns(TQuery* query, int32_t runTime, int productType) {
  const TypeTable t = ChartTable(*this);
  const std::string where = "where VersionNo != :RunTime  AND Type = :Type;";
  SelectAndDelete(*this, t.table, query, {"select * from " + t.sqlName + " ", where},
                  {"delete from " + t.sqlName + " ", where}, {IntegerValue(runTime), IntegerValue(productType)},
                  t.productDir);
}

void TVarnholdeDbModule::DeleteChartByFileName(TQuery* query, const std::string& fileName, int productType) {
  DeleteTypedByFileName(*this, ChartTable(*this), query, fileName, productType);
}

void TVarnholdeDbModule::InsertChartRecord(TQuery* query, TDateTime insertTime, TDateTime fileTime, int32_t versionNo,
                                           const std::string& fileName, const std::string& infoString,
                                           int productType) {
  const TypeTable t = ChartTable(*this);
  Values values = ImageInsertValues(insertTime, fileTime, versionNo, fileName, infoString);
  values.push_back(IntegerValue(productType));
  Write(*this, t.table, query, ImageInsertLines(t.sqlName, true), values);
}

bool TVarnholdeDbModule::ImportChart(const std::string& infPath, const std::string& srcDir, int productType) {
  BeginImport();
  TQuery* query = CreateQuery();
  ImportSteps steps;
  // No age clean-up is set: stored charts give way to a newer run of their type, not to the
  // passing of time.
  steps.withRecord = [&](const InfoRecord& rec, bool&) {
    // Decoded before the run is compared, so an impossible date or time is reported even for a run
    // that would be ignored.
    const TDateTime fileTime = rec.FileTime(Sys());
    // An equal run passes, which lets the charts of one run gather. With 20010305 stored, 20010304
    // is ignored, 20010305 is added beside the others, and 20010306 replaces them all. The check
    // precedes the copy, so an ignored chart leaves the product directory alone.
    if (rec.VersionNo < GetLastChartRun(query, productType)) return;  // an older run: ignored
    const std::string name = StoredText(rec.FileName);
    TStagedCopy copy;
    if (!StageProduct(*this, copy, srcDir, ChartsDir, rec)) return;
    DeleteOtherChartRuns(query, rec.VersionNo, productType);
    // The step before keeps rows of the same run, so a chart that arrives again in that run is
    // replaced here and not listed twice.
    DeleteChartByFileName(query, name, productType);
    if (PlaceProduct(*this, copy))
      InsertChartRecord(query, Now(), fileTime, rec.VersionNo, name, rec.InfoString, productType);
  };
  return RunImport(*this, TableWeatherCharts, {query}, infPath, steps);
}

// ---- Texts ----

namespace {
std::string TextDeleteLine(const TVarnholdeDbModule::TypeTable& t) { return "delete from   " + t.sqlName; }
}  // namespace

// Regio stands between FileTime and VersionNo, in the statement as in the values. The six values
// are bound by position, so the two lists must be changed together.
void TVarnholdeDbModule::InsertTextRecord(TQuery* query, TDateTime insertTime, TDateTime fileTime, int32_t regio,
                                          int32_t versionNo, const std::string& fileName, const std::string& infoString,
                                          int productType) {
  if (!IsTextType(productType)) return;
  const TypeTable t = TableOfType(productType);
  Write(*this, t.table, query,
        {"insert into " + t.sqlName + "( InsertTime,  FileTime,  Regio,  VersionNo,  FileName,  InfoString)",
         "values(:InsertTime,  :FileTime,  :Regio,  :VersionNo, :FileName, :InfoString);"},
        {DateTimeValue(insertTime), DateTimeValue(fileTime), IntegerValue(regio), IntegerValue(versionNo),
         TextValue(fileName), TextValue(infoString)});
}

void TVarnholdeDbModule::DeleteTextByFileName(TQuery* query, const std::string& fileName, int productType) {
  if (!IsTextType(productType)) return;
  const TypeTable t = TableOfType(productType);
  DeleteByFileName(*this, t, query, fileName, TextDeleteLine(t));
}

// Removes every row of a name that has an old row, through the same two steps as radar.
void TVarnholdeDbModule::DeleteTextOlderThan(TQuery* query, TDateTime testTime, int productType) {
  if (!IsTextType(productType)) return;
  const TypeTable t = TableOfType(productType);
  DeleteOlderThan(*this, t, query, testTime, TextDeleteLine(t));
}

bool TVarnholdeDbModule::ImportText(const std::string& infPath, const std::string& srcDir, int productType) {
  BeginImport();
  if (!IsTextType(productType)) return false;
  const TypeTable t = TableOfType(productType);
  TQuery* query = CreateQuery();
  ImportSteps steps;
  // Here the limit is computed when the step runs, after the table was opened.
  steps.ageCleanup = [&] { DeleteTextOlderThan(query, Now() - DateTimeSpan(kAgeLimit), productType); };
  steps.withRecord = [&](const InfoRecord& rec, bool&) {
    const TDateTime fileTime = rec.FileTime(Sys());
    const std::string name = StoredText(rec.FileName);
    TStagedCopy copy;
    if (!StageProduct(*this, copy, srcDir, t.productDir, rec)) return;
    // A new text supersedes only the text of its own name, whatever the version or region of
    // either.
    DeleteTextByFileName(query, name, productType);
    // As with radar, the product's time serves as both InsertTime and FileTime, and the row
    // follows only when the file is in place.
    if (PlaceProduct(*this, copy))
      InsertTextRecord(query, fileTime, fileTime, rec.Regio, rec.VersionNo, name, rec.InfoString, productType);
  };
  return RunImport(*this, t.table, {query}, infPath, steps);
}
