#pragma once
// The product info record: the 80 bytes of a product's .INF file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/locale/DateTime.h"

class TSysInfo;

struct InfoRecord {
  static constexpr size_t Size = 80;

  int32_t VersionNo = 0;
  int32_t Date = 0;  // yyyymmdd
  int32_t Time = 0;  // hhmmss
  int32_t Regio = 0;
  std::string FileName;    // at most 16 characters
  std::string InfoString;  // at most 36 characters

  // Decodes 80 little-endian bytes.
  static InfoRecord FromBytes(const char* bytes);
  // The 80 bytes of the record: the text fields cut at their field's end,
  // the reserved bytes zero.
  std::string ToBytes() const;
  // Reads the first 80 bytes of the file; false when it cannot be opened or
  // holds fewer.
  bool Read(const std::string& infPath);
  // Raises unless FileName is a bare file name.
  void CheckFileName() const;
  // The product's date-time from Date and Time; raises EConvertError for an
  // impossible date or time.
  platform::TDateTime FileTime(const TSysInfo& sysInfo) const;
};

// A name without a directory part: not empty, not "." or "..", and without
// backslash, slash or colon.
bool IsBareFileName(const std::string& name);
