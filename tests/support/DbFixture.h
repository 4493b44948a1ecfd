#pragma once
// Fixtures of the database tests: a data directory with its product
// directories, a download directory, info files and product files,
// and a reader of the table files that uses SQLite directly.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/InfoRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"
#include "platform/locale/DateTime.h"
#include "platform/locale/Locale.h"
#include "shell/TSysInfo.h"
#include "support/TestDates.h"
#include "support/TestSupport.h"

namespace dbtest {

using tidewell_test::At;

inline std::string Iso(platform::TDateTime t) { return platform::DateTimeToIso(t); }

struct Info {
  int32_t version = 1;
  int32_t date = 20010615;
  int32_t time = 120000;
  int32_t regio = 0;
  std::string fileName;
  std::string infoString;

  Info& Name(std::string n) {
    fileName = std::move(n);
    return *this;
  }
  Info& Version(int32_t v) {
    version = v;
    return *this;
  }
  Info& When(int32_t d, int32_t t) {
    date = d;
    time = t;
    return *this;
  }
  Info& Regio(int32_t r) {
    regio = r;
    return *this;
  }
  Info& Text(std::string s) {
    infoString = std::move(s);
    return *this;
  }
};
inline Info Named(std::string fileName) { return Info().Name(std::move(fileName)); }

// The 80-byte info record; text fields are cut at their field's end.
inline std::string InfoBytes(const Info& i) {
  InfoRecord r;
  r.VersionNo = i.version;
  r.Date = i.date;
  r.Time = i.time;
  r.Regio = i.regio;
  r.FileName = i.fileName;
  r.InfoString = i.infoString;
  std::string b = r.ToBytes();
  platform::PutInt32LE(&b[16], 0x7A7A7A7A);  // reserved fields carry junk
  return b;
}

using Rows = std::vector<std::vector<std::string>>;

// Runs a query on a table file with its own connection; NULL reads "NULL".
inline Rows Query(const std::string& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.push_back(sqlite3_column_type(st, c) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs statements on a table file with its own connection.
inline void Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  char* err = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
    ADD_FAILURE() << file << ": " << sql << ": " << (err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  sqlite3_close(db);
}

// Column name and declared type of each column, in order.
inline std::vector<std::string> Columns(const std::string& file, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& r : Query(file, "PRAGMA table_info(" + table + ")"))
    out.push_back(platform::UpperCase(r[1] + " " + r[2]));
  return out;
}

// The station columns as the table definition lists them: name and "F"
// (float32 in the file, Float) or "S" (int32, Smallint), in record order.
inline std::vector<std::pair<std::string, char>> StationElementList() {
  const std::string list =
      "El2 F, El4 S, El5 S, El6 S, El7 F, El8 F, El9 S, El11 F, El14 F, El16 S, El23 S, El43 S, El44 S, "
      "El45 F, El46 F, El48 F, El52 F, El56 S, El57 S, El66 F, El68 S, El69 S, El70 F, El75 S, El78 S, "
      "El128 S, El129 S, El130 S, El131 S, El132 S, El133 S, El134 F, El135 S, El136 S, El137 F, El138 F, "
      "El139 S, El140 S, El141 F, El142 F, El143 F, El144 S, El145 F, El146 S, El147 S, El148 S, El150 S, "
      "El151 S, El152 S, El153 S, El154 S, El155 F, El156 F, El157 F, El158 S, El159 F";
  std::vector<std::pair<std::string, char>> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    const size_t b = item.find_first_not_of(' ');
    const size_t sp = item.find(' ', b);
    out.emplace_back(item.substr(b, sp - b), item[sp + 1]);
    at = comma + 1;
  }
  return out;
}

// The data directory (with the product directories), the download
// directory, the clock, the system information and the recorded boxes.
class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data = root.Path() + "/data/";
    src = root.Path() + "/download/";
    for (const char* d : {"Radar/Nl", "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts",
                          "Text/Forecast/Short", "Text/Forecast/Long"})
      std::filesystem::create_directories(data + d);
    std::filesystem::create_directories(src);
    sysInfo = std::make_unique<TSysInfo>();
    SysInfo = sysInfo.get();
  }
  void TearDown() override {
    module.reset();
    SysInfo = nullptr;
  }

  TVarnholdeDbModule& Module() {
    if (!module) module = std::make_unique<TVarnholdeDbModule>(nullptr, data, "TestDb");
    return *module;
  }
  std::string Table(const std::string& file) const { return data + file; }
  // Info file and product file in the download directory; returns the info
  // file's path.
  std::string Product(const std::string& infName, const Info& info, const std::string& content = "image") {
    platform::WriteFileBytes(src + infName, InfoBytes(info));
    if (!content.empty() && !info.fileName.empty()) platform::WriteFileBytes(src + info.fileName, content);
    return src + infName;
  }
  std::string Read(const std::string& path) const {
    std::string s;
    return platform::ReadFileBytes(path, s) ? s : std::string("<missing>");
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  tidewell_test::TempDir root;
  tidewell_test::TestClock clock{At(2001, 6, 15, 12, 0, 0)};
  tidewell_test::MessageBoxLog boxes;
  std::string data, src;
  std::unique_ptr<TSysInfo> sysInfo;
  std::unique_ptr<TVarnholdeDbModule> module;
};

}  // namespace dbtest
