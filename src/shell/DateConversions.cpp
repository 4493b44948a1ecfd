#include "shell/DateConversions.h"

using namespace platform;

int32_t DateTimeToYmdh(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return p.Year * 1000000 + p.Month * 10000 + p.Day * 100 + p.Hour;
}

int32_t YmdhToJulianDay(int32_t x) {
  const int32_t y = ((x / 100000000) % 100) * 100 + (x / 1000000) % 100;
  const int32_t m = (x / 10000) % 100;
  const int32_t d = (x / 100) % 100;
  const int32_t a = (m - 14) / 12;
  return d - 32075 + (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
         (3 * ((y + 4900 + a) / 100)) / 4;
}

int32_t JulianDayToYmdh(int32_t j) {
  int32_t l = j + 68569;
  const int32_t n = (4 * l) / 146097;
  l = l - (146097 * n + 3) / 4;
  const int32_t i = (4000 * (l + 1)) / 1461001;
  l = l - (1461 * i) / 4 + 31;
  const int32_t k = (80 * l) / 2447;
  const int32_t d = l - (2447 * k) / 80;
  l = k / 11;
  const int32_t m = k + 2 - 12 * l;
  const int32_t y = 100 * (n - 49) + i + l;
  return y * 1000000 + m * 10000 + d * 100;
}

bool MakeFileTime(int year, int month, int day, int hour, int minute, int second, FILETIME& out) {
  const uint16_t dosDate = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  const uint16_t dosTime = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  // Provisional: the DOS fields are unpacked and validated as the system does.
  const int y = 1980 + (dosDate >> 9), mo = (dosDate >> 5) & 15, d = dosDate & 31;
  const int h = dosTime >> 11, mi = (dosTime >> 5) & 63, s = (dosTime & 31) * 2;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return false;
  const double unix = DateTimeToUnix(ComposeDateTime(date, time));
  out = UnixToFileTime(static_cast<int64_t>(unix));
  return true;
}
