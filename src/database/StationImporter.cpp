// The station table importer: forecasts and observations, record by record.

#include <cerrno>
#include <cstring>
#include <fstream>

#include "database/InfoRecord.h"
#include "database/StatementShapes.h"
#include "database/StationRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
#include "shell/DateConversions.h"
#include "shell/TSysInfo.h"

using namespace platform;
using namespace statements;

namespace {

// The one station type whose rows go to the observations table; it also selects the delete by
// single moment and the wider blanks.
constexpr int kObservations = 18;
// Rows this much older than the product being imported go as well (more
// than the age limit removes only for a product dated weeks ahead).
constexpr std::chrono::days kAheadLimit{30};

// TableOfType also gives tables for images and texts (12 gives the charts table), so a null check
// there would not keep station statements away from them. Each station routine asks this first.
bool IsStationType(int t) { return (t >= 2 && t <= 4) || t == kObservations; }

// The table's name and the blanks after it: one for the forecast tables;
// the observation forms have obsBlanks.
std::string NameAndBlanks(const TVarnholdeDbModule::TypeTable& t, int productType, size_t obsBlanks) {
  // Callers append the next keyword directly, so at least one blank must follow the name. With
  // obsBlanks 4, type 18 gets four blanks and type 3 gets one.
  return t.sqlName + std::string(productType == kObservations ? obsBlanks : 1, ' ');
}

// The 56 element parameters that follow :FileTime, :Station and :Dtg. Their order must be that of
// StationElements, because the values are set by position; and as the insert names no columns, it
// must also be the column order of the table.
const char* const kInsertLines[] = {
    ":El2  , :El4  , :El5  , :El6  , :El7  , :El8  , :El9  , :El11 , :El14 , :El16, ",
    ":El23 , :El43 , :El44 , :El45 , :El46 , :El48 , :El52 , :El56 , :El57 , :El66, ",
    ":El68 , :El69 , :El70 , :El75 , :El78 , :El128, :El129, :El130, :El131, :El132,",
    ":El133, :El134, :El135, :El136, :El137, :El138, :El139, :El140, :El141, :El142,",
    ":El143, :El144, :El145, :El146, :El147, :El148, :El150, :El151, :El152, :El153,",
    ":El154, :El155, :El156, :El157, :El158, :El159);                               ",
};

// Must move with the entry in StationElements: the record's 49th element, which becomes parameter
// 3 + 48 = 51.
constexpr size_t kEl152 = 48;  // index of El152 in the record's elements

}  // namespace

// Has to run once before the first InsertStationRecord on the same query; that method only fills
// in the parameters and executes.
void TVarnholdeDbModule::PrepareStationInsert(TQuery* query, int productType) {
  if (!IsStationType(productType)) return;
  const TypeTable t = TableOfType(productType);
  if (!t.table->Active()) return;
  query->Close();
  query->SQL.Clear();
  query->SQL.Add("insert into " + NameAndBlanks(t, productType, 4) + "values(:FileTime, :Station, :Dtg, ");
  for (const char* line : kInsertLines) query->SQL.Add(line);
  query->Prepare();
}

// Does not go through Write, which would set and prepare the statement again for every record; the
// flush and the message processing are therefore repeated here.
void TVarnholdeDbModule::InsertStationRecord(TQuery* query, TDateTime fileTime, const StationRecord& record,
                                             int productType) {
  if (!IsStationType(productType)) return;
  const TypeTable t = TableOfType(productType);
  if (!t.table->Active()) return;
  const TDateTime dtg = Sys().DateTimeFromInts(record.Date, record.Time);
  // El152 is worked out from the record's own date and time; whatever the file holds in that field
  // is not used.
  const int32_t el152 = Sys().UtcOffsetHours(DateTimeToYmdh(dtg));
  query->Params(0).SetDateTime(fileTime);
  query->Params(1).SetInteger(record.Station);
  query->Params(2).SetDateTime(dtg);
  for (size_t i = 0; i < StationElementCount; ++i) {
    const StationElement& e = StationElements[i];
    // Parameters 0 to 2 are taken, so element 0 (El2) is parameter 3 and element 55 (El159) is
    // parameter 58.
    TParam& p = query->Params(static_cast<int>(3 + i));
    bool missing = false;
    if (e.IsFloat) {
      const float v = record.FloatAt(i);
      p.SetFloat(static_cast<double>(v));
      // An exact comparison works here, since 32766 is a whole number that a 32-bit float holds
      // without rounding.
      missing = v == static_cast<float>(MissingValue);
    } else {
      const int32_t v = i == kEl152 ? el152 : record.IntAt(i);
      p.SetSmallInt(v);
      missing = v == MissingValue;
    }
    // The value went in by position but the null goes by name, so the names in StationElements and
    // kInsertLines must agree as well as their order.
    if (missing) query->ParamByName(e.Name).SetNull();
  }
  query->ExecSQL();
  FlushTableOfType(productType);
  Application::ProcessMessages();
}

// The comparison is strict: a row whose FileTime equals testTime stays.
void TVarnholdeDbModule::DeleteStationRowsOlderThan(TQuery* query, TDateTime testTime, int productType) {
  if (!IsStationType(productType)) return;
  const TypeTable t = TableOfType(productType);
  Write(*this, t.table, query, {"delete from " + NameAndBlanks(t, productType, 4) + "where FileTime < :TestTime"},
        {DateTimeValue(testTime)});
}

// For a forecast, all moments of the station in this file time go at once and dtg is ignored; for
// observations only the row of that one moment goes.
void TVarnholdeDbModule::DeleteStationRows(TQuery* query, TDateTime fileTime, int32_t station, TDateTime dtg,
                                           int productType) {
  if (!IsStationType(productType)) return;
  const TypeTable t = TableOfType(productType);
  std::string line =
      "delete from " + NameAndBlanks(t, productType, 4) + "where FileTime = :FileTime and Station = :Station";
  Values values = {DateTimeValue(fileTime), IntegerValue(station)};
  // Values are bound by position, so the third value is added together with the third condition.
  if (productType == kObservations) {
    line += " and Dtg = :Dtg";
    values.push_back(DateTimeValue(dtg));
  }
  Write(*this, t.table, query, {line}, values);
}

bool TVarnholdeDbModule::StationRowExists(TQuery* query, TDateTime fileTime, int32_t station, TDateTime dtg,
                                          int productType) {
  if (!IsStationType(productType)) return false;
  const TypeTable t = TableOfType(productType);
  if (!t.table->Active()) return false;
  SetStatement(query,
               {"select count(*) AS Cnt from " + NameAndBlanks(t, productType, 5) +
                "where FileTime = :FileTime and Station = :Station and Dtg = :Dtg"},
               {DateTimeValue(fileTime), IntegerValue(station), DateTimeValue(dtg)});
  query->Open();
  // A count gives one row even when nothing matches, so the field can be read without testing for
  // an empty result. The query stays open until the next statement closes it.
  return query->FieldByName("Cnt").AsInteger() > 0;
}

// True once at least one record has gone on to be inserted; an empty file, or a merge in which
// every row exists already, gives false.
bool TVarnholdeDbModule::ImportStationTable(const std::string& infPath, const std::string& srcDir, int productType) {
  BeginImport();
  if (!IsStationType(productType)) return false;
  const TypeTable t = TableOfType(productType);
  // The name is compared in upper case, so a path ending in "zz.inf" also selects merging, where
  // rows already present are kept.
  const bool mergeMode = UpperCase(infPath).find("ZZ.INF") != std::string::npos;
  // Two queries are needed: the deletes and look-ups between the inserts replace the text of
  // workQuery, while insertQuery must stay prepared.
  TQuery* insertQuery = CreateQuery();
  TQuery* workQuery = CreateQuery();
  ImportSteps steps;
  steps.readGivesTrue = false;
  steps.ageCleanup = [&] { DeleteStationRowsOlderThan(workQuery, Now() - DateTimeSpan(kAgeLimit), productType); };
  steps.withRecord = [&](const InfoRecord& rec, bool& result) {
    const TDateTime fileTime = rec.FileTime(Sys());
    const std::string dataPath = ResolvePath(srcDir + rec.FileName);
    // Cleared so that an error left by an earlier call is not reported as the reason for this one.
    errno = 0;
    std::ifstream data(dataPath, std::ios::binary);
    if (!data.is_open()) {
      ImportError = dataPath + ": " + (errno ? std::strerror(errno) : "cannot be opened");
      // A file that does not exist is a fault of the product, and fetching again will not help;
      // any other reason may pass.
      ImportRetry = errno != ENOENT;
      if (!ImportRetry) ImportMissing = rec.FileName;
      return;
    }
    // Comes after the opening, so an unreadable data file costs no rows here. For a product dated
    // 40 days ahead the limit lies 10 days ahead, and all rows before that go.
    DeleteStationRowsOlderThan(workQuery, fileTime - DateTimeSpan(kAheadLimit), productType);
    PrepareStationInsert(insertQuery, productType);
    bool inRun = false;
    int32_t runStation = -1;
    TDateTime runFileTime = 0;
    char bytes[StationRecord::Size];
    // A tail shorter than a record ends the loop and is dropped: 500 bytes give two records and 28
    // bytes unused.
    while (data.read(bytes, static_cast<std::streamsize>(sizeof bytes))) {
      const StationRecord record = StationRecord::FromBytes(bytes);
      const TDateTime dtg = Sys().DateTimeFromInts(record.Date, record.Time);
      if (mergeMode) {
        if (StationRowExists(workQuery, fileTime, record.Station, dtg, productType)) continue;
      } else if (productType == kObservations) {
        DeleteStationRows(workQuery, fileTime, record.Station, dtg, productType);
      } else if (!inRun || record.Station != runStation || fileTime != runFileTime) {
        DeleteStationRows(workQuery, fileTime, record.Station, dtg, productType);
        inRun = true;
        runStation = record.Station;
        runFileTime = fileTime;
      }
      result = true;
      InsertStationRecord(insertQuery, fileTime, record, productType);
    }
    Application::ProcessMessages();
  };
  return RunImport(*this, t.table, {insertQuery, workQuery}, infPath, steps);
}
