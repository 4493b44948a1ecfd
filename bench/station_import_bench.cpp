// Station import throughput: ImportStationTable on a product of 20,000
// records against the sqlite3 command inserting the same rows into the same
// 59-column table, one durable transaction per row, with the same journal
// mode and synchronous setting. Also shows what the per-row durability costs
// (the same rows in one transaction).
//
// Usage: station_import_bench [records [rounds]]; BENCH_DIR chooses the
// directory of the scratch files (default: the build directory, on disk).

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "database/StationRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/locale/DateTime.h"
#include "platform/ui/MessageBox.h"
#include "shell/TSysInfo.h"

namespace {

void PutInt32(std::string& b, size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

void PutFloat32(std::string& b, size_t at, float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  PutInt32(b, at, static_cast<int32_t>(u));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the sqlite3 command on a database file with a script; its time in seconds, or -1.
double RunSqlite3(const std::string& dbFile, const std::string& script) {
  const std::string cmd = "sqlite3 -bail '" + dbFile + "' < '" + script + "' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = Seconds(t0);
  return rc == 0 ? s : -1;
}

// The INSERT statements of every row of a table file, made by SQLite's quote().
std::string InsertStatements(const std::string& dbFile) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string expr = "'INSERT INTO FcstSrt VALUES(' || quote(FileTime) || ',' || quote(Station) || ',' || quote(Dtg)";
  for (const StationElement& e : StationElements) expr += std::string(" || ',' || quote(") + e.Name + ")";
  expr += " || ');'";
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, ("SELECT " + expr + " FROM FcstSrt ORDER BY rowid").c_str(), -1, &st, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out += '\n';
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

int64_t RowCount(const std::string& dbFile) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM FcstSrt", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// An empty FcstSrt.DB made by the module, in its own data directory.
void CreateEmptyTable(const std::string& dir) {
  std::filesystem::create_directories(dir);
  TVarnholdeDbModule m(nullptr, dir + "/", "BenchEmpty");
  m.OpenOrCreateTable(m.TableVerwachtKt);
  m.CloseAllTables();
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  platform::Application::Initialize(argc, argv);
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});
  TSysInfo sysInfo;
  SysInfo = &sysInfo;

  const char* base = std::getenv("BENCH_DIR");
  std::string tmpl = std::string(base ? base : TIDEWELL_BINARY_DIR) + "/station-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  const std::string src = root + "/download/";
  std::filesystem::create_directories(src);

  // The product: today's run, 200 stations with consecutive hours each.
  const platform::DateTimeParts today = platform::DecodeDateTime(platform::Now());
  const int32_t date = today.Year * 10000 + today.Month * 100 + today.Day;
  std::string info(80, '\0');
  PutInt32(info, 0, 1);
  PutInt32(info, 4, date);
  PutInt32(info, 8, 0);
  std::memcpy(&info[28], "TK01.BIN", 8);
  platform::WriteFileBytes(src + "TK01.INF", info);
  const int stations = 200, perStation = (records + stations - 1) / stations;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(records) * StationRecord::Size);
  for (int i = 0; i < records; ++i) {
    const int station = 6000 + i / perStation, hour = i % perStation;
    const platform::TDateTime dtg = platform::EncodeDate(today.Year, today.Month, today.Day) + hour / 24.0;
    const platform::DateTimeParts p = platform::DecodeDateTime(dtg);
    std::string r(StationRecord::Size, '\0');
    PutInt32(r, 0, station);
    PutInt32(r, 4, p.Year * 10000 + p.Month * 100 + p.Day);
    PutInt32(r, 8, p.Hour * 10000);
    for (size_t k = 0; k < StationElementCount; ++k) {
      const bool missing = (i + static_cast<int>(k)) % 17 == 0;
      if (StationElements[k].IsFloat)
        PutFloat32(r, 12 + 4 * k, missing ? 32766.0f : static_cast<float>(k) + 0.5f);
      else
        PutInt32(r, 12 + 4 * k, missing ? MissingValue : static_cast<int32_t>(k) * 3);
    }
    bytes += r;
  }
  platform::WriteFileBytes(src + "TK01.BIN", bytes);

  // Rounds alternate Tidewell's import and the sqlite3 command on fresh
  // tables, so that both meet the same disk; the best of each counts.
  const std::string pragmas = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n";
  double ours = 1e30, perRow = 1e30, oneTx = -1;
  int64_t imported = -1, baselineRows = -1;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const std::string dir = root + "/round" + std::to_string(round);
    std::filesystem::create_directories(dir + "/data");
    double t = 0;
    {
      TVarnholdeDbModule m(nullptr, dir + "/data/", "Bench");
      m.OpenOrCreateTable(m.TableVerwachtKt);  // created outside the timing
      m.CloseAllTables();
      const auto t0 = std::chrono::steady_clock::now();
      m.ImportStationTable(src + "TK01.INF", src, 2);
      t = Seconds(t0);
    }
    imported = RowCount(dir + "/data/FcstSrt.DB");
    if (round == 0) {
      const std::string inserts = InsertStatements(dir + "/data/FcstSrt.DB");
      platform::WriteFileBytes(root + "/per-row.sql", pragmas + inserts);
      platform::WriteFileBytes(root + "/one-tx.sql", pragmas + "BEGIN;\n" + inserts + "COMMIT;\n");
    }
    CreateEmptyTable(dir + "/perrow");
    const double b = RunSqlite3(dir + "/perrow/FcstSrt.DB", root + "/per-row.sql");
    baselineRows = RowCount(dir + "/perrow/FcstSrt.DB");
    if (imported != records || baselineRows != records || b < 0) break;
    ours = std::min(ours, t);
    perRow = std::min(perRow, b);
    ratios.push_back(b / t);
    std::filesystem::remove_all(dir);
  }
  CreateEmptyTable(root + "/onetx");
  oneTx = RunSqlite3(root + "/onetx/FcstSrt.DB", root + "/one-tx.sql");

  std::filesystem::remove_all(root);
  if (imported != records || baselineRows != records || oneTx < 0 || ratios.empty()) {
    std::fprintf(stderr, "bench failed: imported %lld, sqlite3 inserted %lld of %d rows\n",
                 static_cast<long long>(imported), static_cast<long long>(baselineRows), records);
    return 1;
  }
  const double oursRate = records / ours, baseRate = records / perRow, batchRate = records / oneTx;
  std::printf("station import of %d records (59-column table, WAL, synchronous=FULL)\n", records);
  std::printf("  ImportStationTable                     %9.0f rows/s  %7.2f s\n", oursRate, ours);
  std::printf("  sqlite3 command, one transaction a row %9.0f rows/s  %7.2f s\n", baseRate, perRow);
  std::printf("  ratio against sqlite3, best of each     %9.2f        (goal >= 0.80)\n", oursRate / baseRate);
  std::string each;
  for (double r : ratios) each += (each.empty() ? "" : ", ") + std::to_string(r).substr(0, 4);
  std::printf("  ratio in each round                    %s\n", each.c_str());
  std::printf("  sqlite3 command, all in one transaction %8.0f rows/s  %7.2f s\n", batchRate, oneTx);
  std::printf("  per-row durability costs about %.3f ms a row (%.0f%% of the sqlite3 per-row time)\n",
              (perRow - oneTx) / records * 1000.0, 100.0 * (perRow - oneTx) / perRow);
  return 0;
}
