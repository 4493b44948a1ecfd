#include "database/InfoRecord.h"

#include <cstring>
#include <fstream>

#include "platform/app/Exceptions.h"
#include "platform/files/Files.h"
#include "shell/Errorhandling.h"
#include "shell/TSysInfo.h"

int32_t ReadInt32LE(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(v);
}

float ReadFloat32LE(const char* p) {
  const auto bits = static_cast<uint32_t>(ReadInt32LE(p));
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

namespace {

// A text field: up to its first NUL byte or its end.
std::string TextField(const char* p, size_t size) {
  const void* nul = std::memchr(p, '\0', size);
  return std::string(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size);
}

}  // namespace

InfoRecord InfoRecord::FromBytes(const char* b) {
  InfoRecord r;
  r.VersionNo = ReadInt32LE(b + 0);
  r.Date = ReadInt32LE(b + 4);
  r.Time = ReadInt32LE(b + 8);
  r.Regio = ReadInt32LE(b + 12);
  r.FileName = TextField(b + 28, 16);
  r.InfoString = TextField(b + 44, 36);
  return r;
}

bool InfoRecord::Read(const std::string& infPath) {
  Trace(infPath, 30);
  std::ifstream f(platform::ResolvePath(infPath), std::ios::binary);
  if (!f.is_open()) return false;
  char buf[Size];
  f.read(buf, static_cast<std::streamsize>(Size));
  const bool whole = static_cast<size_t>(f.gcount()) == Size;
  f.close();
  if (!whole) return false;
  *this = FromBytes(buf);
  return true;
}

bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

void InfoRecord::CheckFileName() const {
  if (!IsBareFileName(FileName)) throw platform::EInOutError("Invalid product file name: " + FileName);
}

platform::TDateTime InfoRecord::FileTime(const TSysInfo& sysInfo) const {
  return sysInfo.MakeDateTime(Date / 10000, (Date / 100) % 100, Date % 100, (Time / 10000) % 100,
                              (Time / 100) % 100, Time % 100);
}
