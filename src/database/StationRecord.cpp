/*
 * Converts a station record between its bytes and its fields, and holds the list that ties each
 * element's place to its column and kind. Reading and writing share the same offsets, so the two
 * directions stay in step. Elements remain raw 32-bit words here; the accessors interpret them,
 * and IsFloat tells the importer which one to use.
 */
#include "database/StationRecord.h"

#include "platform/files/LittleEndian.h"

// Position is meaning here: entry i describes the word at byte 12 + 4 * i and the insert parameter
// 3 + i, so an entry moved alone sends values to the wrong column.
const std::array<StationElement, StationElementCount> StationElements = {{
    {"El2", true},    {"El4", false},   {"El5", false},   {"El6", false},   {"El7", true},    {"El8", true},
    {"El9", false},   {"El11", true},   {"El14", true},   {"El16", false},  {"El23", false},  {"El43", false},
    {"El44", false},  {"El45", true},   {"El46", true},   {"El48", true},   {"El52", true},   {"El56", false},
    {"El57", false},  {"El66", true},   {"El68", false},  {"El69", false},  {"El70", true},   {"El75", false},
    {"El78", false},  {"El128", false}, {"El129", false}, {"El130", false}, {"El131", false}, {"El132", false},
    {"El133", false}, {"El134", true},  {"El135", false}, {"El136", false}, {"El137", true},  {"El138", true},
    {"El139", false}, {"El140", false}, {"El141", true},  {"El142", true},  {"El143", true},  {"El144", false},
    {"El145", true},  {"El146", false}, {"El147", false}, {"El148", false}, {"El150", false}, {"El151", false},
    {"El152", false}, {"El153", false}, {"El154", false}, {"El155", true},  {"El156", true},  {"El157", true},
    {"El158", false}, {"El159", true},
}};

namespace {

// Station, date and time come first; then the elements, four bytes each.
struct NumberField {
  int32_t StationRecord::*field;
  size_t at;
};
constexpr NumberField kNumbers[] = {{&StationRecord::Station, 0}, {&StationRecord::Date, 4}, {&StationRecord::Time, 8}};
constexpr size_t kElementsAt = 12;
// 12 + 4 * 56 = 236; a changed element count stops the build until Size follows.
static_assert(StationRecord::Size == kElementsAt + 4 * StationElementCount);

}  // namespace

// The caller must supply all 236 bytes, as no length is checked.
StationRecord StationRecord::FromBytes(const char* b) {
  StationRecord r;
  for (const NumberField& n : kNumbers) r.*n.field = platform::GetInt32LE(b + n.at);
  for (size_t i = 0; i < StationElementCount; ++i) r.Words[i] = platform::GetUInt32LE(b + kElementsAt + 4 * i);
  return r;
}

std::string StationRecord::ToBytes() const {
  std::string b(Size, '\0');
  for (const NumberField& n : kNumbers) platform::PutInt32LE(&b[n.at], this->*n.field);
  for (size_t i = 0; i < StationElementCount; ++i) platform::PutUInt32LE(&b[kElementsAt + 4 * i], Words[i]);
  return b;
}
