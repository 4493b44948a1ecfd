// Station imports into tables that already hold data, against a compiled
// loop over the sqlite3 C API that runs the same statements (the same texts,
// in the same order, with the same values) with the same durability: WAL,
// synchronous=FULL, every statement its own transaction, on a table with the
// same index. The baseline prepares each statement once and reuses it; the
// import re-prepares its deletes and counts at every use, as it is built to.
// Also printed, as information: the same loop with all statements of a
// product in one transaction, which is what one durable commit a statement
// costs (the import has each write on disk when its flush returns).
//
//   forecast  a new run of a forecast product into a table that holds the
//             previous run (12 hours older), one run a day for the six days
//             before and one run older than seven days, which the import's
//             age delete removes; 10,000, 30,000, 48,000 (1,000 stations x
//             48 hours) and 100,000 records
//   obs       30,000 observations (1,000 stations x 30 hours) imported a
//             second time (every record replaces its row) into a table with
//             the same history
//   merge     the same observations in merge mode into a table that holds
//             every other record of them already
//
// Usage: station_import_bench [pairs [case]]   (pairs >= 3, default 3; case:
// forecast, obs or merge, default all)
// BENCH_DIR chooses the directory of the scratch files (default: the build
// directory, on disk).

#include <sqlite3.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "database/InfoRecord.h"
#include "database/StationRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/locale/DateTime.h"
#include "platform/ui/MessageBox.h"
#include "shell/DateConversions.h"
#include "shell/TSysInfo.h"
#include "support/TestDates.h"

namespace fs = std::filesystem;
using platform::TDateTime;

namespace {

// A station data file of `records` records: station after station, each
// with `hours` hourly records from the day `start` (the last one may have
// fewer); every 17th element missing, the others varying with the record and
// the seed.
std::string StationData(int records, int hours, TDateTime start, int seed) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(records) * StationRecord::Size);
  for (int i = 0; i < records; ++i) {
    const int hour = i % hours;
    StationRecord r;
    r.Station = 6000 + i / hours;
    r.Date = tidewell_test::DateInt(start + hour / 24);
    r.Time = (hour % 24) * 10000;
    for (size_t k = 0; k < StationElementCount; ++k) {
      const bool missing = (i + static_cast<int>(k)) % 17 == 0;
      const int v = (i * 7 + static_cast<int>(k) * 3 + seed) % 1000;
      if (StationElements[k].IsFloat)
        r.SetFloat(k, missing ? 32766.0f : static_cast<float>(v) + 0.25f);
      else
        r.SetInt(k, missing ? MissingValue : v);
    }
    bytes += r.ToBytes();
  }
  return bytes;
}

// The statements of the import, as it runs them.
struct Statements {
  std::string ageDelete, stationDelete, count, insert;
};

Statements StatementsOf(const std::string& table) {
  const bool obs = table == "Obs";
  const std::string named = table + (obs ? "    " : " ");
  Statements s;
  s.ageDelete = "delete from " + named + "where FileTime < :TestTime";
  s.stationDelete =
      "delete from " + named + "where FileTime = :FileTime and Station = :Station" + (obs ? " and Dtg = :Dtg" : "");
  s.count = "select count(*) AS Cnt from " + table + (obs ? "     " : " ") +
            "where FileTime = :FileTime and Station = :Station and Dtg = :Dtg";
  s.insert = "insert into " + named +
             "values(:FileTime, :Station, :Dtg, \n"
             ":El2  , :El4  , :El5  , :El6  , :El7  , :El8  , :El9  , :El11 , :El14 , :El16, \n"
             ":El23 , :El43 , :El44 , :El45 , :El46 , :El48 , :El52 , :El56 , :El57 , :El66, \n"
             ":El68 , :El69 , :El70 , :El75 , :El78 , :El128, :El129, :El130, :El131, :El132,\n"
             ":El133, :El134, :El135, :El136, :El137, :El138, :El139, :El140, :El141, :El142,\n"
             ":El143, :El144, :El145, :El146, :El147, :El148, :El150, :El151, :El152, :El153,\n"
             ":El154, :El155, :El156, :El157, :El158, :El159);                               ";
  return s;
}

void BindText(sqlite3_stmt* st, int at, const std::string& text) {
  sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds one record to the insert as the import does: El152 is this
// machine's UTC offset at the record's hour, a missing element is NULL.
void BindRecord(sqlite3_stmt* insert, const std::string& fileTime, const StationRecord& rec, TDateTime dtg) {
  BindText(insert, 1, fileTime);
  sqlite3_bind_int64(insert, 2, rec.Station);
  BindText(insert, 3, platform::DateTimeToIso(dtg));
  const int32_t el152 = SysInfo->UtcOffsetHours(DateTimeToYmdh(dtg));
  for (size_t k = 0; k < StationElementCount; ++k) {
    const int at = static_cast<int>(4 + k);
    if (StationElements[k].IsFloat) {
      const float v = rec.FloatAt(k);
      if (v == static_cast<float>(MissingValue))
        sqlite3_bind_null(insert, at);
      else
        sqlite3_bind_double(insert, at, static_cast<double>(v));
    } else {
      const int32_t v = std::strcmp(StationElements[k].Name, "El152") == 0 ? el152 : rec.IntAt(k);
      if (v == MissingValue)
        sqlite3_bind_null(insert, at);
      else
        sqlite3_bind_int64(insert, at, v);
    }
  }
}

bool Step(sqlite3* db, sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return rc == SQLITE_DONE;
}

sqlite3* OpenDurable(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  return db;
}

// What one import gets: the table, the info record's time, the data file
// and whether it merges.
struct Product {
  std::string table;  // "FcstSrt" or "Obs"
  int productType = 2;
  TDateTime fileTime = 0;
  std::string infPath, dataPath;
  bool merge = false;
  int records = 0;
  int64_t rowsBefore = 0;  // in the table before the import
};

// The baseline: the import's statements in the import's order, each its own
// transaction, or all of them in one.
bool BaselineImport(const std::string& dbFile, const Product& p, bool oneTransaction) {
  sqlite3* db = OpenDurable(dbFile);
  if (!db) return false;
  const Statements s = StatementsOf(p.table);
  sqlite3_stmt *age = nullptr, *del = nullptr, *count = nullptr, *insert = nullptr;
  bool ok = sqlite3_prepare_v2(db, s.ageDelete.c_str(), -1, &age, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, s.stationDelete.c_str(), -1, &del, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, s.count.c_str(), -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, s.insert.c_str(), -1, &insert, nullptr) == SQLITE_OK;
  if (ok && oneTransaction) ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    BindText(age, 1, platform::DateTimeToIso(platform::Now() - 7));
    ok = Step(db, age);
  }
  std::string data;
  ok = ok && platform::ReadFileBytes(p.dataPath, data);
  if (ok) {
    const std::string fileTime = platform::DateTimeToIso(p.fileTime);
    BindText(age, 1, platform::DateTimeToIso(p.fileTime - 30));
    ok = Step(db, age);
    int32_t runStation = -1;
    for (size_t at = 0; ok && at + StationRecord::Size <= data.size(); at += StationRecord::Size) {
      const StationRecord rec = StationRecord::FromBytes(data.data() + at);
      const TDateTime dtg = SysInfo->DateTimeFromInts(rec.Date, rec.Time);
      if (p.merge) {
        BindText(count, 1, fileTime);
        sqlite3_bind_int64(count, 2, rec.Station);
        BindText(count, 3, platform::DateTimeToIso(dtg));
        const bool exists = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) > 0;
        sqlite3_reset(count);
        if (exists) continue;
      } else if (p.table == "Obs" || rec.Station != runStation) {
        BindText(del, 1, fileTime);
        sqlite3_bind_int64(del, 2, rec.Station);
        if (p.table == "Obs") BindText(del, 3, platform::DateTimeToIso(dtg));
        ok = Step(db, del);
        runStation = rec.Station;
      }
      BindRecord(insert, fileTime, rec, dtg);
      ok = ok && Step(db, insert);
    }
  }
  if (ok && oneTransaction) ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (sqlite3_stmt* st : {age, del, count, insert}) sqlite3_finalize(st);
  return sqlite3_close(db) == SQLITE_OK && ok;
}

// Rows of data files added to a table in one fast transaction (the history).
struct Rows {
  TDateTime fileTime;
  std::string data;
};

bool Fill(const std::string& dbFile, const std::string& table, const std::vector<Rows>& runs) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  bool ok = sqlite3_prepare_v2(db, StatementsOf(table).insert.c_str(), -1, &insert, nullptr) == SQLITE_OK;
  for (const Rows& run : runs) {
    const std::string fileTime = platform::DateTimeToIso(run.fileTime);
    for (size_t at = 0; ok && at + StationRecord::Size <= run.data.size(); at += StationRecord::Size) {
      const StationRecord rec = StationRecord::FromBytes(run.data.data() + at);
      BindRecord(insert, fileTime, rec, SysInfo->DateTimeFromInts(rec.Date, rec.Time));
      ok = Step(db, insert);
    }
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) == SQLITE_OK;
  return sqlite3_close(db) == SQLITE_OK && ok;
}

int64_t RowCount(const std::string& dbFile, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("select count(*) from " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Row count and a hash of every value of the table in row order.
struct Content {
  int64_t rows = -1;
  uint64_t hash = 0;
  bool operator==(const Content& o) const { return rows == o.rows && hash == o.hash; }
};

Content ContentOf(const std::string& dbFile, const std::string& table) {
  Content c;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("select * from " + table + " order by rowid").c_str(), -1, &st, nullptr) == SQLITE_OK) {
    c.rows = 0;
    uint64_t h = 1469598103934665603ULL;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++c.rows;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        for (const unsigned char* q = t; q && *q; ++q) h = (h ^ *q) * 1099511628211ULL;
        h = (h ^ (t ? 0x1F : 0x00)) * 1099511628211ULL;
      }
    }
    c.hash = h;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return c;
}

class Bench {
 public:
  Bench(std::string root, int pairs) : root_(std::move(root)), pairs_(pairs) {
    fs::create_directories(root_ + "/download");
    fs::create_directories(root_ + "/ours");
    fs::create_directories(root_ + "/baseline");
    fs::create_directories(root_ + "/onetxn");
    module_ = std::make_unique<TVarnholdeDbModule>(nullptr, root_ + "/ours/", "Bench");
  }

  // Writes the product's files and a template of the table as it stands
  // before the import.
  Product Prepare(const std::string& table, int type, int records, int hours, bool merge, bool sameRunBefore) {
    Product p;
    p.table = table;
    p.productType = type;
    p.records = records;
    p.merge = merge;
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::Now());
    p.fileTime = platform::EncodeDate(now.Year, now.Month, now.Day);
    const std::string code = table == "Obs" ? "OB" : "TK";
    p.infPath = root_ + "/download/" + code + (merge ? "ZZ" : "01") + ".INF";
    p.dataPath = root_ + "/download/" + code + "01.BIN";
    InfoRecord info;
    info.VersionNo = 1;
    info.Date = tidewell_test::DateInt(p.fileTime);
    info.Time = 0;
    info.FileName = code + "01.BIN";
    platform::WriteFileBytes(p.infPath, info.ToBytes());
    const std::string data = StationData(records, hours, p.fileTime, 0);
    platform::WriteFileBytes(p.dataPath, data);

    // The table before the import: its history, oldest first, then the run
    // before this one (or this very product, or half of it in merge mode).
    std::vector<Rows> runs;
    runs.push_back({p.fileTime - 8, StationData(records, hours, p.fileTime - 8, 8)});  // ages out
    for (int day = 6; day >= 1; --day)
      runs.push_back({p.fileTime - day, StationData(records, hours, p.fileTime - day, day)});
    if (merge) {
      std::string half;
      for (size_t at = 0; at < data.size(); at += 2 * StationRecord::Size) half.append(data, at, StationRecord::Size);
      runs.push_back({p.fileTime, half});
    } else if (sameRunBefore) {
      runs.push_back({p.fileTime, StationData(records, hours, p.fileTime, 99)});
    } else {
      runs.push_back({p.fileTime - 0.5, StationData(records, hours, p.fileTime - 0.5, 12)});
    }
    template_ = root_ + "/template.DB";
    fs::remove(template_);
    fs::remove(root_ + "/ours/" + table + ".DB");
    CreateTableFile(type);
    fs::rename(root_ + "/ours/" + table + ".DB", template_);
    if (!Fill(template_, table, runs)) std::fprintf(stderr, "cannot fill the table\n");
    for (const Rows& r : runs) p.rowsBefore += static_cast<int64_t>(r.data.size() / StationRecord::Size);
    expectedRows_ = p.rowsBefore - records;  // the run older than seven days
    if (merge)
      expectedRows_ += records / 2;
    else if (sameRunBefore)
      ;  // every record replaces its row
    else
      expectedRows_ += records;
    return p;
  }

  // The pairs against the baseline, then those against one transaction.
  std::vector<bench::Pairs> Measure(const Product& p) {
    const std::string ourFile = root_ + "/ours/" + p.table + ".DB";
    auto ours = [&]() {
      fs::copy_file(template_, ourFile, fs::copy_options::overwrite_existing);
      bench::Run run = bench::Timed([&] {
        return module_->ImportStationTable(p.infPath, root_ + "/download/", p.productType) &&
               module_->ImportError.empty();
      });
      run.ok = run.ok && RowCount(ourFile, p.table) == expectedRows_;
      return run;
    };
    const auto loop = [&](const std::string& dir, bool oneTransaction) {
      return [&, dir, oneTransaction]() {
        const std::string file = root_ + "/" + dir + "/" + p.table + ".DB";
        fs::copy_file(template_, file, fs::copy_options::overwrite_existing);
        bench::Run run = bench::Timed([&] { return BaselineImport(file, p, oneTransaction); });
        run.ok = run.ok && RowCount(file, p.table) == expectedRows_;
        return run;
      };
    };
    std::vector<bench::Pairs> pairs = bench::RunRounds(pairs_, ours, {loop("baseline", false), loop("onetxn", true)});
    // Each wrote the same rows in the same order.
    for (const char* dir : {"baseline", "onetxn"}) {
      if (!(ContentOf(ourFile, p.table) == ContentOf(root_ + "/" + dir + "/" + p.table + ".DB", p.table))) {
        std::fprintf(stderr, "the %s table differs from the import's\n", dir);
        ++pairs[0].failed;
      }
    }
    return pairs;
  }

 private:
  // The table file as the module creates it, with its index.
  void CreateTableFile(int type) {
    platform::TTable* t = module_->TableOfType(type).table;
    module_->OpenOrCreateTable(t);
    module_->CloseTable(t);
  }

  std::string root_, template_;
  int pairs_;
  int64_t expectedRows_ = 0;
  std::unique_ptr<TVarnholdeDbModule> module_;
};

double Median(const std::vector<double>& v) { return bench::SpreadOf(v).median; }

std::vector<double> RatesOf(int records, const std::vector<bench::Run>& runs) {
  std::vector<double> rates;
  for (double s : bench::SecondsOf(runs)) rates.push_back(records / s);
  return rates;
}

void PrintRates(const char* what, int records, const std::vector<bench::Pairs>& p) {
  const bench::Spread o = bench::SpreadOf(RatesOf(records, p[0].ours)),
                      b = bench::SpreadOf(RatesOf(records, p[0].baseline)),
                      t = bench::SpreadOf(RatesOf(records, p[1].baseline));
  std::printf("  %-9s %7d records: ours %6.0f / %6.0f / %6.0f rows/s, baseline %6.0f / %6.0f / %6.0f rows/s\n", what,
              records, o.min, o.median, o.max, b.min, b.median, b.max);
  std::printf("  %-9s %7s          one transaction %6.0f / %6.0f / %6.0f rows/s\n", "", "", t.min, t.median, t.max);
}

// The price of one durable commit a statement: how many times the import's
// time one transaction per product takes.
void PrintPrice(const bench::Pairs& oneTxn) {
  std::vector<double> times;
  for (double r : oneTxn.ratios) times.push_back(1 / r);
  if (times.empty()) return;
  const bench::Spread s = bench::SpreadOf(times);
  std::printf(
      "  information only, not the same durability: the same statements in one transaction per product\n"
      "  are %.1fx / %.1fx / %.1fx faster than the import (min/median/max); the import has each write\n"
      "  on disk when its flush returns\n",
      s.min, s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  if ((argc > 1 && std::atoi(argv[1]) <= 0) || (only != "" && only != "forecast" && only != "obs" && only != "merge")) {
    std::fprintf(stderr, "usage: station_import_bench [pairs [forecast|obs|merge]]\n");
    return 2;
  }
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
  int failures = 0;
  {
    Bench b(tmpl, pairs);
    std::printf(
        "station imports (WAL, synchronous=FULL, one transaction a statement); baseline: a compiled loop\n"
        "over the sqlite3 C API with the same statements, each prepared once; %d interleaved rounds each;\n"
        "also the same loop with one transaction per product (information: not the same durability)\n\n",
        pairs);
    struct Case {
      const char* name;
      const char* table;
      int type, records, hours;
      bool merge, sameRunBefore;
    };
    const Case cases[] = {
        {"forecast", "FcstSrt", 2, 10000, 48, false, false}, {"forecast", "FcstSrt", 2, 30000, 48, false, false},
        {"forecast", "FcstSrt", 2, 48000, 48, false, false}, {"forecast", "FcstSrt", 2, 100000, 48, false, false},
        {"obs", "Obs", 18, 30000, 30, false, true},          {"merge", "Obs", 18, 30000, 30, true, false},
    };
    std::vector<std::pair<const Case*, bench::Pairs>> results;
    for (const Case& c : cases) {
      if (!only.empty() && only != c.name) continue;
      const Product p = b.Prepare(c.table, c.type, c.records, c.hours, c.merge, c.sameRunBefore);
      const std::vector<bench::Pairs> all = b.Measure(p);
      const bench::Pairs& r = all[0];
      char what[160];
      std::snprintf(what, sizeof what, "%s: %d records into a table of %lld rows", c.name, c.records,
                    static_cast<long long>(p.rowsBefore));
      bench::PrintPairs(what, "baseline", r);
      bench::PrintPairs(std::string(what) + ", one transaction per product", "one-txn", all[1]);
      PrintPrice(all[1]);
      PrintRates(c.name, c.records, all);
      std::printf("\n");
      std::fflush(stdout);
      if (r.failed) ++failures;
      results.emplace_back(&c, r);
    }
    std::printf("linearity, forecast second run (median rows/s): ");
    for (const auto& [c, r] : results) {
      if (std::string(c->name) != "forecast") continue;
      std::printf(" %dk %.0f", c->records / 1000, c->records / Median(bench::SecondsOf(r.ours)));
    }
    std::printf("\n");
    for (const auto& [c, r] : results) {
      if (std::string(c->name) != "forecast" || c->records != 100000) continue;
      const bench::Spread ratio = bench::SpreadOf(r.ratios);
      std::printf("target at 100,000 records: baseline seconds / ours >= 0.70: %s (min %.2f, median %.2f)\n",
                  !r.ratios.empty() && ratio.min >= 0.7 ? "met" : "NOT met", ratio.min, ratio.median);
    }
  }
  fs::remove_all(tmpl);
  return failures ? 1 : 0;
}
