// Station data files of arbitrary bytes imported into real table files.
// The first byte picks the product type and the merge mode, the rest is the
// data file; a fixed info record names it. Rows, a "General read error" box
// and a false result are all allowed outcomes.

#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "database/InfoRecord.h"
#include "database/StationRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/files/Files.h"

using namespace platform;

namespace {

constexpr size_t kRecord = StationRecord::Size;
constexpr size_t kMaxRecords = 8;
constexpr int kTypes[] = {2, 3, 4, 18};
constexpr int kRunsPerTable = 200;  // then the table files are made anew

std::string dataDir, srcDir;
std::unique_ptr<TVarnholdeDbModule> module;
int runs = 0;

// Version 1, 2001-06-15 06:00:00, the data file's name.
std::string InfoRecordNaming(const std::string& name) {
  InfoRecord r;
  r.VersionNo = 1;
  r.Date = 20010615;
  r.Time = 60000;
  r.FileName = name;
  return r.ToBytes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  dataDir = fuzz::ScratchDir() + "/data/";
  srcDir = fuzz::ScratchDir() + "/download/";
  std::filesystem::create_directories(dataDir);
  std::filesystem::create_directories(srcDir);
  for (const char* inf : {"TK01.INF", "ZZ.INF"}) WriteFileBytes(srcDir + inf, InfoRecordNaming("STATIONS.BIN"));
  module = std::make_unique<TVarnholdeDbModule>(nullptr, dataDir, "FuzzDb");
  std::atexit([] { module.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + kMaxRecords * kRecord + kRecord - 1) return -1;
  const int type = kTypes[data[0] % 4];
  const bool merge = (data[0] & 4) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FUZZ_CHECK(WriteFileBytes(srcDir + "STATIONS.BIN", bytes), srcDir);

  if (++runs % kRunsPerTable == 0) fuzz::EmptyDir(dataDir);
  fuzz::ClearBoxes();
  const bool imported = module->ImportStationTable(srcDir + (merge ? "ZZ.INF" : "TK01.INF"), srcDir, type);
  // Rows come only from whole records.
  FUZZ_CHECK(!imported || bytes.size() >= kRecord, std::to_string(bytes.size()));
  for (const std::string& box : fuzz::Boxes())
    FUZZ_CHECK(
        box.find("General read error") != std::string::npos || box.find("Table not present") != std::string::npos, box);
  // Every import closes its table.
  FUZZ_CHECK(!module->TableOfType(type).table->Active(), "table left open");
  return 0;
}
