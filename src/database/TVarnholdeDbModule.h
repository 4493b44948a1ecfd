#pragma once
// The database module: the connection to the data directory, its tables,
// the product directories and the importers that record received products.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/TObject.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/locale/DateTime.h"

struct StationRecord;

class TVarnholdeDbModule : public platform::TObject {
 public:
  // Connects the database to dataDir (which should end in a separator);
  // raises when that fails.
  TVarnholdeDbModule(platform::TObject* owner, const std::string& dataDir, const std::string& dbName);
  // Closes all tables and disconnects.
  ~TVarnholdeDbModule() override;
  TVarnholdeDbModule(const TVarnholdeDbModule&) = delete;
  TVarnholdeDbModule& operator=(const TVarnholdeDbModule&) = delete;

  // The importers remove what is older than this before every import.
  static constexpr std::chrono::days kAgeLimit{7};

  // The components: owned by the module (components_), which makes them in
  // its constructor and deletes them in its destructor; null after that.
  platform::TDatabase* VarnholdeDatabase = nullptr;
  platform::TTable* TableNlRadar = nullptr;        // NlRadar.DB
  platform::TTable* TableTextVwKt = nullptr;       // TextSrt.DB
  platform::TTable* TableTextVwLt = nullptr;       // TextLng.DB
  platform::TTable* TableElements = nullptr;       // Elements.DB, never opened
  platform::TTable* TableVerwachtKt = nullptr;     // FcstSrt.DB
  platform::TTable* TableVerwachtLt = nullptr;     // FcstLng.DB
  platform::TTable* TableObservations = nullptr;   // Obs.DB
  platform::TTable* TableSatellite = nullptr;      // Sat.DB
  platform::TTable* TableWeatherCharts = nullptr;  // Charts.DB
  platform::TTable* TableDlRadar = nullptr;        // DlRadar.DB
  platform::TTable* TableGbRadar = nullptr;        // GbRadar.DB
  platform::TTable* TableVerwachtMt = nullptr;     // FcstMid.DB

  std::string DataDir;
  std::string DbName;
  // Why the last importer call could not write its product: the copy of its
  // file or a write of its rows failed, its table file was deleted or
  // replaced while it was open, its product file was missing or its info
  // record could not be used. Empty when everything was written or there was
  // nothing to write. These three are cleared at the start of every importer
  // call.
  std::string ImportError;
  // Whether fetching the product again can get past ImportError: true for a
  // fault of the machine (space, I/O, the data directory, the table), false
  // for one of the product itself (its file missing, a bad info record).
  bool ImportRetry = false;
  // The product file that was missing, when that was ImportError.
  std::string ImportMissing;
  // The table files that were found damaged (no database, or malformed) and
  // were kept aside under a new name, so that the table is made anew.
  struct KeptTable {
    std::string Table;   // "Charts.DB"
    std::string KeptAs;  // the name it now has in the data directory
    std::string Reason;  // why it could not be read
  };
  std::vector<KeptTable> KeptTables;
  std::string NlRadarDir, DlRadarDir, GbRadarDir;
  std::string SatNiDir, SatNvDir, SatEiDir, SatEvDir;
  std::string ChartsDir;
  std::string TextShortDir, TextLongDir;

  void SetDatabasePaths(const std::string& dataDir, const std::string& dbName);
  void SetTablesDatabaseName(const std::string& dbName);
  void SetProductDirs(const std::string& dataDir);

  // The query belongs to the database until FreeQuery deletes it.
  platform::TQuery* CreateQuery();
  void FreeQuery(platform::TQuery* query);
  // True when the table was open or opens; otherwise shows "Table not
  // present ", creates the table, opens it and returns false. A damaged table
  // file is first kept aside (KeptTables). A failure of the creation or of
  // that opening raises; for a file that is there but cannot be opened, with
  // the failure of its opening.
  bool OpenOrCreateTable(platform::TTable* table);
  // Moves a damaged table file aside (the table closed); false when it
  // cannot be moved.
  bool KeepTableAside(platform::TTable* table, const std::string& reason);
  // Clears what the last importer call left.
  void BeginImport();
  void CloseTable(platform::TTable* table);
  void CloseAllTables();
  void FlushTable(platform::TTable* table);
  // 0, 1, 2, 3, 4 and 18; any other type flushes nothing.
  void FlushTableOfType(int productType);

  // The importers: infPath is the product's info file, srcDir the directory
  // of the unpacked files (ending in a separator).
  bool ImportRadar(const std::string& infPath, const std::string& srcDir, int productType);
  bool ImportSatellite(const std::string& infPath, const std::string& srcDir, int productType);
  bool ImportChart(const std::string& infPath, const std::string& srcDir, int productType);
  bool ImportText(const std::string& infPath, const std::string& srcDir, int productType);
  bool ImportStationTable(const std::string& infPath, const std::string& srcDir, int productType);

  // Radar (24, 25, 26).
  void DeleteRadarOlderThan(platform::TQuery* query, platform::TDateTime testTime, int productType);
  void DeleteRadarByVersion(platform::TQuery* query, int32_t versionNo, int productType);
  void DeleteRadarByFileName(platform::TQuery* query, const std::string& fileName, int productType);
  void InsertRadarRecord(platform::TQuery* query, platform::TDateTime insertTime, platform::TDateTime fileTime,
                         int32_t versionNo, const std::string& fileName, const std::string& infoString,
                         int productType);
  // Satellite (8 to 11).
  void DeleteSatOlderThan(platform::TQuery* query, platform::TDateTime testTime, int productType);
  void DeleteSatByFileName(platform::TQuery* query, const std::string& fileName, int productType);
  void InsertSatRecord(platform::TQuery* query, platform::TDateTime insertTime, platform::TDateTime fileTime,
                       int32_t versionNo, const std::string& fileName, const std::string& infoString, int productType);
  // Charts (the type is the chart's).
  int32_t GetLastChartRun(platform::TQuery* query, int productType);
  void DeleteOtherChartRuns(platform::TQuery* query, int32_t runTime, int productType);
  void DeleteChartByFileName(platform::TQuery* query, const std::string& fileName, int productType);
  void InsertChartRecord(platform::TQuery* query, platform::TDateTime insertTime, platform::TDateTime fileTime,
                         int32_t versionNo, const std::string& fileName, const std::string& infoString,
                         int productType);
  // Texts (0, 1).
  void InsertTextRecord(platform::TQuery* query, platform::TDateTime insertTime, platform::TDateTime fileTime,
                        int32_t regio, int32_t versionNo, const std::string& fileName, const std::string& infoString,
                        int productType);
  void DeleteTextByFileName(platform::TQuery* query, const std::string& fileName, int productType);
  void DeleteTextOlderThan(platform::TQuery* query, platform::TDateTime testTime, int productType);
  // Station tables (2, 3, 4, 18).
  void PrepareStationInsert(platform::TQuery* query, int productType);
  void InsertStationRecord(platform::TQuery* query, platform::TDateTime fileTime, const StationRecord& record,
                           int productType);
  void DeleteStationRowsOlderThan(platform::TQuery* query, platform::TDateTime testTime, int productType);
  void DeleteStationRows(platform::TQuery* query, platform::TDateTime fileTime, int32_t station,
                         platform::TDateTime dtg, int productType);
  bool StationRowExists(platform::TQuery* query, platform::TDateTime fileTime, int32_t station, platform::TDateTime dtg,
                        int productType);

  // The table, its name in statements and its product directory for a
  // product type; table is nullptr for a type without one.
  struct TypeTable {
    platform::TTable* table = nullptr;
    std::string sqlName;
    std::string productDir;
  };
  TypeTable TableOfType(int productType) const;

 private:
  // Keeps the component and returns it.
  template <class T>
  T* Own(std::unique_ptr<T> component);
  // Deletes the components in the reverse order of their making (the tables
  // before the database) and clears their fields.
  void FreeComponents();
  // Tells the image and text tables where the files of their rows lie.
  void NameProductFiles();

  std::vector<std::unique_ptr<platform::TObject>> components_;
};
