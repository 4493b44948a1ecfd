#pragma once
// DOS dates and times: date = (year - 1980) * 512 + month * 32 + day,
// time = hour * 2048 + minute * 32 + second / 2.

#include <cstdint>

#include "platform/files/Files.h"

namespace platform {

// The file time of a DOS date and time, taken as UTC (no zone conversion).
// False, leaving `out` alone, when a field is out of range (month 1 to 12,
// a day the month has, hour 0 to 23, minute 0 to 59, second 0 to 58).
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& out);

}  // namespace platform
