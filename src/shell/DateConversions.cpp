#include "shell/DateConversions.h"

#include <cmath>

#include "platform/files/DosTime.h"

using namespace platform;

int32_t DateTimeToYmdh(TDateTime value) {
  // Before the epoch a value's whole part is its day, so every value above
  // the day before the year 1 lies in the year 1 or later.
  static const TDateTime kDayBeforeYear1 = EncodeDate(1, 1, 1) - 1;
  static const TDateTime kYear2148 = EncodeDate(2148, 1, 1);
  if (std::isnan(value) || value <= kDayBeforeYear1) return kFirstYmdh;
  if (value >= kYear2148) return kLastYmdh;
  const DateTimeParts p = DecodeDateTime(value);
  if (p.Year > 2147) return kLastYmdh;  // the last millisecond of 2147 rounded up
  return p.Year * 1000000 + p.Month * 10000 + p.Day * 100 + p.Hour;
}

int32_t YmdhToJulianDay(int32_t x) {
  // Every quotient truncates toward zero, as written; no term leaves 32 bits.
  const int32_t y = ((x / 100000000) % 100) * 100 + (x / 1000000) % 100;
  const int32_t m = (x / 10000) % 100;
  const int32_t d = (x / 100) % 100;
  const int32_t a = (m - 14) / 12;
  return d - 32075 + (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 - (3 * ((y + 4900 + a) / 100)) / 4;
}

int32_t JulianDayToYmdh(int32_t j) {
  // Outside these days the terms below leave 32 bits.
  static const int32_t kFirstDay = YmdhToJulianDay(kFirstYmdh);
  static const int32_t kLastDay = YmdhToJulianDay(kLastYmdh);
  if (j < kFirstDay) j = kFirstDay;
  if (j > kLastDay) j = kLastDay;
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
  // Out-of-range fields would run into their neighbours once packed.
  if (year < 1980 || year > 2107 || !IsValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return false;
  const uint16_t dosDate = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  const uint16_t dosTime = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  return DosDateTimeToFileTime(dosDate, dosTime, out);
}
