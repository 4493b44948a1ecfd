#include "database/StationRecord.h"

#include <cstring>

#include "database/InfoRecord.h"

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

StationRecord StationRecord::FromBytes(const char* b) {
  StationRecord r;
  r.Station = ReadInt32LE(b);
  r.Date = ReadInt32LE(b + 4);
  r.Time = ReadInt32LE(b + 8);
  for (size_t i = 0; i < StationElementCount; ++i) r.Words[i] = static_cast<uint32_t>(ReadInt32LE(b + 12 + 4 * i));
  return r;
}

float StationRecord::FloatAt(size_t element) const {
  float f = 0;
  std::memcpy(&f, &Words[element], sizeof f);
  return f;
}
