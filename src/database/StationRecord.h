#pragma once
// The 236-byte station record of a station data file: station, date, time
// and 56 elements, little-endian, back to back.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

struct StationElement {
  const char* Name;  // column name, "El2" ... "El159"
  bool IsFloat;      // float32 in the file and a Float column; else int32 and Smallint
};

constexpr size_t StationElementCount = 56;
// In record order (there is no El149).
extern const std::array<StationElement, StationElementCount> StationElements;

// A value of an element that means "no value".
constexpr int32_t MissingValue = 32766;

struct StationRecord {
  static constexpr size_t Size = 236;

  int32_t Station = 0;
  int32_t Date = 0;                                   // yyyymmdd
  int32_t Time = 0;                                   // hhmmss
  std::array<uint32_t, StationElementCount> Words{};  // the raw element fields

  static StationRecord FromBytes(const char* bytes);
  // The 236 bytes of the record.
  std::string ToBytes() const;
  int32_t IntAt(size_t element) const { return static_cast<int32_t>(Words[element]); }
  float FloatAt(size_t element) const { return std::bit_cast<float>(Words[element]); }
  void SetInt(size_t element, int32_t v) { Words[element] = static_cast<uint32_t>(v); }
  void SetFloat(size_t element, float v) { Words[element] = std::bit_cast<uint32_t>(v); }
};
