/*
 * Owns the database connection and its twelve tables, and maps product types to table and
 * directory. The constructor makes the database and the tables, then SetDatabasePaths names them,
 * sets the directories and connects; the tables themselves are opened later, through
 * OpenOrCreateTable. TableOfType is the shared look-up behind the flushes, the station statements
 * and the directories of product files. An importer call starts with BeginImport, after which
 * KeptTables gathers the damaged files that were put aside.
 */
#include "database/TVarnholdeDbModule.h"

#include <cstdio>
#include <utility>

#include "database/TableDefinitions.h"
#include "platform/locale/Locale.h"
#include "shell/Errorhandling.h"

using namespace platform;

namespace {

std::unique_ptr<TTable> MakeTable(const std::string& name, void (*define)(TFieldDefs&)) {
  auto t = std::make_unique<TTable>();
  t->TableName = name;
  define(t->FieldDefs);
  return t;
}

// The name has to be set before the indexes are defined, because they are given the table's SQL
// name.
std::unique_ptr<TTable> MakeStationTable(const std::string& name) {
  std::unique_ptr<TTable> t = MakeTable(name, DefineStationFields);
  DefineStationIndexes(t->IndexDefs, t->SqlName());
  return t;
}

void RadarFields(TFieldDefs& d) { DefineImageFields(d, false); }
void TypedImageFields(TFieldDefs& d) { DefineImageFields(d, true); }

}  // namespace

template <class T>
T* TVarnholdeDbModule::Own(std::unique_ptr<T> component) {
  // The plain pointer is taken before the move empties the unique_ptr. The order of these calls is
  // also the order that FreeComponents reverses.
  T* kept = component.get();
  components_.push_back(std::move(component));
  return kept;
}

TVarnholdeDbModule::TVarnholdeDbModule(TObject*, const std::string& dataDir, const std::string& dbName) {
  // The destructor does not run for an object whose constructor throws, so the components made so
  // far are released here, in the proper order.
  try {
    // Made first so that it is deleted last, after every table.
    VarnholdeDatabase = Own(std::make_unique<TDatabase>(this));
    TableNlRadar = Own(MakeTable("NlRadar.DB", RadarFields));
    TableTextVwKt = Own(MakeTable("TextSrt.DB", DefineTextFields));
    TableTextVwLt = Own(MakeTable("TextLng.DB", DefineTextFields));
    TableElements = Own(MakeTable("Elements.DB", DefineElementsFields));
    TableVerwachtKt = Own(MakeStationTable("FcstSrt.DB"));
    TableVerwachtLt = Own(MakeStationTable("FcstLng.DB"));
    TableObservations = Own(MakeStationTable("Obs.DB"));
    TableSatellite = Own(MakeTable("Sat.DB", TypedImageFields));
    TableWeatherCharts = Own(MakeTable("Charts.DB", TypedImageFields));
    TableDlRadar = Own(MakeTable("DlRadar.DB", RadarFields));
    TableGbRadar = Own(MakeTable("GbRadar.DB", RadarFields));
    TableVerwachtMt = Own(MakeStationTable("FcstMid.DB"));
    DataDir = dataDir;
    DbName = dbName;
    // The directories are still empty at this point; that does no harm, because the functions
    // stored here look them up when called.
    NameProductFiles();
    SetDatabasePaths(dataDir, dbName);
  } catch (...) {
    FreeComponents();
    throw;
  }
}

TVarnholdeDbModule::~TVarnholdeDbModule() {
  // No exception may leave a destructor. The separate try blocks let the database close even when
  // closing a table fails.
  try {
    CloseAllTables();
  } catch (...) {
  }
  try {
    VarnholdeDatabase->Close();
  } catch (...) {
  }
  FreeComponents();
}

void TVarnholdeDbModule::FreeComponents() {
  // The public pointers are cleared before anything is deleted, so none of them points to a
  // deleted component.
  for (TTable** t :
       {&TableElements, &TableNlRadar, &TableDlRadar, &TableGbRadar, &TableTextVwKt, &TableTextVwLt, &TableVerwachtKt,
        &TableVerwachtMt, &TableVerwachtLt, &TableObservations, &TableSatellite, &TableWeatherCharts})
    *t = nullptr;
  VarnholdeDatabase = nullptr;
  while (!components_.empty()) components_.pop_back();
}

void TVarnholdeDbModule::NameProductFiles() {
  // The rows of the image and text tables name their files in the product
  // directory of their type.
  const auto ofType = [this](int productType) {
    // Looks the directory up at each call, so a later SetProductDirs takes effect without naming
    // the files again.
    return [this, productType](const TTable::Row&) { return TableOfType(productType).productDir; };
  };
  // One type stands for each table; 12 serves for all chart types, since they share ChartsDir.
  const std::pair<TTable*, int> fixed[] = {{TableNlRadar, 24},       {TableDlRadar, 25}, {TableGbRadar, 26},
                                           {TableWeatherCharts, 12}, {TableTextVwKt, 0}, {TableTextVwLt, 1}};
  for (const auto& [table, type] : fixed) {
    table->FileNameColumn = "FileName";
    table->FileDirectory = ofType(type);
  }
  TableSatellite->FileNameColumn = "FileName";
  // The satellite table mixes types with different directories, so the row's own Type decides. A
  // missing or non-numeric type gives an empty directory.
  TableSatellite->FileDirectory = [this](const TTable::Row& row) {
    const auto type = row.find("Type");
    int32_t productType = -1;
    if (type == row.end() || !TryStrToInt(type->second, productType)) return std::string();
    const TypeTable t = TableOfType(productType);
    // A number that belongs to another table gives nothing either: 8 leads to SatNiDir, but 12 is
    // a chart type and gives an empty string.
    return t.table == TableSatellite ? t.productDir : std::string();
  };
}

void TVarnholdeDbModule::SetDatabasePaths(const std::string& dataDir, const std::string& dbName) {
  // The connection is closed before name and path change, and opened only when the tables,
  // directories and parameters all agree on the new place.
  VarnholdeDatabase->Close();
  VarnholdeDatabase->DatabaseName = dbName;
  SetTablesDatabaseName(dbName);
  SetProductDirs(dataDir);
  VarnholdeDatabase->Params.Clear();
  VarnholdeDatabase->Params.Add("path=" + dataDir);
  VarnholdeDatabase->Open();
}

void TVarnholdeDbModule::SetTablesDatabaseName(const std::string& dbName) {
  for (TTable* t : {TableNlRadar, TableTextVwKt, TableTextVwLt, TableElements, TableVerwachtKt, TableVerwachtLt,
                    TableObservations, TableSatellite, TableWeatherCharts, TableDlRadar, TableGbRadar, TableVerwachtMt})
    t->DatabaseName = dbName;
}

void TVarnholdeDbModule::SetProductDirs(const std::string& dataDir) {
  // The parts are joined without adding a separator: "D:\Data\" gives "D:\Data\Radar\Nl\", while
  // "D:\Data" would give "D:\DataRadar\Nl\".
  NlRadarDir = dataDir + "Radar\\Nl\\";
  DlRadarDir = dataDir + "Radar\\Dl\\";
  GbRadarDir = dataDir + "Radar\\Gb\\";
  SatNiDir = dataDir + "Sat\\Holland\\";
  SatNvDir = dataDir + "Sat\\Holland\\";
  SatEiDir = dataDir + "Sat\\Europe\\";
  SatEvDir = dataDir + "Sat\\Europe\\";
  ChartsDir = dataDir + "Charts\\";
  TextShortDir = dataDir + "Text\\Forecast\\Short\\";
  TextLongDir = dataDir + "Text\\Forecast\\Long\\";
}

TQuery* TVarnholdeDbModule::CreateQuery() {
  auto* q = new TQuery(VarnholdeDatabase);
  q->DatabaseName = VarnholdeDatabase->DatabaseName;
  return q;
}

void TVarnholdeDbModule::FreeQuery(TQuery* query) {
  if (!query) return;
  query->Close();
  delete query;
}

bool TVarnholdeDbModule::OpenOrCreateTable(TTable* table) {
  if (table->Active()) return true;
  // Kept outside the handlers because the reason for the failed opening is needed again if the
  // creation fails too.
  EDatabaseError failure("");
  try {
    table->Open();
    return true;
  } catch (const EDatabaseError& e) {
    failure = e;
  } catch (const std::exception& e) {
    // Other exceptions are turned into the same type, so that the checks below have one kind of
    // failure to look at.
    failure = EDatabaseError(e.what());
  }
  // A damaged file would stand in the way of every import: it is kept aside
  // and the table made anew, as for a missing one.
  if (failure.Cause == EDatabaseError::TCause::Damaged && KeepTableAside(table, failure.Message))
    failure.Cause = EDatabaseError::TCause::Missing;
  ShowError("Table not present ", table->TableName);
  table->TableLevel = 7;
  try {
    table->CreateTable();
    table->Open();
  } catch (const std::exception&) {
    // For a file that is there but would not open, the first failure is the useful one. For a
    // missing file, or one just moved aside, the failure of the creation itself goes on.
    if (failure.Cause != EDatabaseError::TCause::Missing) throw failure;  // it says why
    throw;
  }
  // The table is open here as well; false tells the caller that it had to be created.
  return false;
}

bool TVarnholdeDbModule::KeepTableAside(TTable* table, const std::string& reason) {
  const DateTimeParts t = DecodeDateTime(Now());
  char tag[40];
  // For 5 March 2024, 14:07:09 the tag is "damaged-20240305-140709".
  std::snprintf(tag, sizeof tag, "damaged-%04d%02d%02d-%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  std::string keptAs, error;
  // Recorded only after the move has succeeded, so KeptTables names no file that is still in its
  // old place.
  if (!table->KeepAside(tag, keptAs, error)) return false;
  KeptTables.push_back({table->TableName, keptAs, reason});
  return true;
}

void TVarnholdeDbModule::BeginImport() {
  ImportError.clear();
  ImportRetry = false;
  ImportMissing.clear();
  KeptTables.clear();
}

void TVarnholdeDbModule::CloseTable(TTable* table) {
  // Accepts null and closed tables, so CloseAllTables can run in any state of the tables.
  if (table && table->Active()) table->Close();
}

void TVarnholdeDbModule::CloseAllTables() {
  for (TTable* t :
       {TableElements, TableNlRadar, TableDlRadar, TableGbRadar, TableTextVwKt, TableTextVwLt, TableVerwachtKt,
        TableVerwachtMt, TableVerwachtLt, TableObservations, TableSatellite, TableWeatherCharts})
    CloseTable(t);
}

void TVarnholdeDbModule::FlushTable(TTable* table) {
  if (table) table->FlushBuffers();
}

void TVarnholdeDbModule::FlushTableOfType(int productType) {
  // The types are listed because TableOfType knows more of them: 24 has a table too, but is not
  // flushed through here.
  switch (productType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 18: FlushTable(TableOfType(productType).table); break;
    default: break;
  }
}

TVarnholdeDbModule::TypeTable TVarnholdeDbModule::TableOfType(int productType) const {
  TypeTable r;
  switch (productType) {
    case 0: r = {TableTextVwKt, "", TextShortDir}; break;
    case 1: r = {TableTextVwLt, "", TextLongDir}; break;
    case 2: r = {TableVerwachtKt, "", ""}; break;
    case 3: r = {TableVerwachtMt, "", ""}; break;
    case 4: r = {TableVerwachtLt, "", ""}; break;
    case 18: r = {TableObservations, "", ""}; break;
    case 8: r = {TableSatellite, "", SatNiDir}; break;
    case 9: r = {TableSatellite, "", SatNvDir}; break;
    case 10: r = {TableSatellite, "", SatEiDir}; break;
    case 11: r = {TableSatellite, "", SatEvDir}; break;
    // These five types share one table and one directory, so statements on charts must tell them
    // apart by type.
    case 12:
    case 13:
    case 15:
    case 16:
    case 17: r = {TableWeatherCharts, "", ChartsDir}; break;
    case 24: r = {TableNlRadar, "", NlRadarDir}; break;
    case 25: r = {TableDlRadar, "", DlRadarDir}; break;
    case 26: r = {TableGbRadar, "", GbRadarDir}; break;
    // Returns before the table is used below, as it is null for an unknown type; callers must test
    // the type or the table first.
    default: return r;
  }
  r.sqlName = r.table->SqlName();
  return r;
}
