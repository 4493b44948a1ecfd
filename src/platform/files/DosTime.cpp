#include "platform/files/DosTime.h"

namespace platform {

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& out) {
  const int year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 15, day = dosDate & 31;
  const int hour = dosTime >> 11, minute = (dosTime >> 5) & 63, second = (dosTime & 31) * 2;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  // Whole days and seconds: the sum is exact in a double.
  const int64_t seconds = static_cast<int64_t>(DateTimeToUnix(date)) + hour * 3600 + minute * 60 + second;
  out = UnixToFileTime(seconds);
  return true;
}

}  // namespace platform
