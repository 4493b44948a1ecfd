// The product info record read from a file of arbitrary bytes: the 80-byte
// record, its text fields, the file-name check and the product time.

#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "database/InfoRecord.h"
#include "platform/app/Exceptions.h"
#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"
#include "shell/TSysInfo.h"

using namespace platform;

namespace {

std::string infPath;

// A text field runs to its first NUL or to its end.
std::string Field(const std::string& bytes, size_t at, size_t size) {
  const std::string f = bytes.substr(at, size);
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

bool Same(const InfoRecord& a, const InfoRecord& b) {
  return a.FileName == b.FileName && a.InfoString == b.InfoString && a.VersionNo == b.VersionNo && a.Date == b.Date &&
         a.Time == b.Time && a.Regio == b.Regio;
}

bool ModelBareName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  infPath = fuzz::ScratchDir() + "/PRODUCT.INF";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(WriteFileBytes(infPath, bytes), infPath);

  InfoRecord record;
  record.FileName = "unchanged";
  const bool read = record.Read(infPath);
  FUZZ_CHECK(read == (size >= InfoRecord::Size), std::to_string(size));
  if (!read) {
    FUZZ_CHECK(record.FileName == "unchanged", record.FileName);
    return 0;
  }

  // The decoder on exactly 80 bytes: a read past them is an overflow.
  const auto exact = std::make_unique<char[]>(InfoRecord::Size);
  std::memcpy(exact.get(), bytes.data(), InfoRecord::Size);
  const InfoRecord decoded = InfoRecord::FromBytes(exact.get());
  FUZZ_CHECK(Same(decoded, record), "Read and FromBytes differ");
  // The writer gives back what was read.
  const std::string written = decoded.ToBytes();
  FUZZ_CHECK(written.size() == InfoRecord::Size, std::to_string(written.size()));
  FUZZ_CHECK(Same(InfoRecord::FromBytes(written.data()), decoded), "ToBytes and FromBytes differ");
  FUZZ_CHECK(record.FileName == Field(bytes, 28, 16), record.FileName);
  FUZZ_CHECK(record.InfoString == Field(bytes, 44, 36), record.InfoString);
  FUZZ_CHECK(record.VersionNo == GetInt32LE(bytes.data()), "VersionNo");

  bool refused = false;
  try {
    record.CheckFileName();
  } catch (const EInOutError&) {
    refused = true;
  }
  FUZZ_CHECK(refused == !ModelBareName(record.FileName), record.FileName);
  FUZZ_CHECK(IsBareFileName(record.FileName) == !refused, record.FileName);

  try {
    record.FileTime(*SysInfo);
  } catch (const EConvertError&) {
  }
  return 0;
}
