/*
 * Converts product info records between their fixed byte layout and a struct. One set of offsets
 * drives both decoding and encoding, so the two directions stay in step. Decoding and reading
 * accept any content; the file name and the date are checked only by the calls that ask for it,
 * which a caller must make before building a path or using the time.
 */
#include "database/InfoRecord.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/app/Exceptions.h"
#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"
#include "shell/Errorhandling.h"
#include "shell/TSysInfo.h"

namespace {

// The number fields and where they stand; bytes 16 to 27 are reserved. Then
// the text fields: where they start and their sizes.
struct NumberField {
  int32_t InfoRecord::*field;
  size_t at;
};
constexpr NumberField kNumbers[] = {
    {&InfoRecord::VersionNo, 0}, {&InfoRecord::Date, 4}, {&InfoRecord::Time, 8}, {&InfoRecord::Regio, 12}};
// The text fields follow each other and close the record: 28 + 16 = 44, and 44 + 36 = 80.
constexpr size_t kFileNameAt = 28, kFileNameSize = 16;
constexpr size_t kInfoStringAt = 44, kInfoStringSize = 36;

// A text field: up to its first NUL byte or its end.
std::string TextField(const char* p, size_t size) {
  const void* nul = std::memchr(p, '\0', size);
  return std::string(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size);
}

}  // namespace

InfoRecord InfoRecord::FromBytes(const char* b) {
  InfoRecord r;
  for (const NumberField& n : kNumbers) r.*n.field = platform::GetInt32LE(b + n.at);
  r.FileName = TextField(b + kFileNameAt, kFileNameSize);
  r.InfoString = TextField(b + kInfoStringAt, kInfoStringSize);
  return r;
}

std::string InfoRecord::ToBytes() const {
  std::string b(Size, '\0');
  for (const NumberField& n : kNumbers) platform::PutInt32LE(&b[n.at], this->*n.field);
  // Both counts are at most the field size, so the record keeps its length. A name of 20
  // characters gives its first 16; one of 5 fills 5 bytes and leaves 11 zero.
  b.replace(kFileNameAt, std::min(kFileNameSize, FileName.size()), FileName, 0, kFileNameSize);
  b.replace(kInfoStringAt, std::min(kInfoStringSize, InfoString.size()), InfoString, 0, kInfoStringSize);
  return b;
}

bool InfoRecord::Read(const std::string& infPath) {
  Trace(infPath, 30);
  std::ifstream f(platform::ResolvePath(infPath), std::ios::binary);
  if (!f.is_open()) return false;
  // Decoding waits for a full buffer, so a failed read leaves the record's fields unchanged.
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
  // Date 20240315 splits into 2024, 3 and 15; Time 93005 into 9, 30 and 5.
  return sysInfo.MakeDateTime(Date / 10000, (Date / 100) % 100, Date % 100, (Time / 10000) % 100, (Time / 100) % 100,
                              Time % 100);
}
