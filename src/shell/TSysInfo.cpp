#include "shell/TSysInfo.h"

#include <cstdio>

#include "platform/locale/DateLocale.h"
#include "platform/locale/TimeZone.h"
#include "shell/DateConversions.h"

using namespace platform;

TSysInfo* SysInfo = nullptr;

namespace {

std::string Padded(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// The last Sunday on or before the day of the hour stamp, at 01 h.
int32_t LastSundayAtOne(int32_t ymdh) {
  int32_t day = YmdhToJulianDay(ymdh);
  for (int step = 0; step < 6 && day % 7 != 6; ++step) --day;
  return JulianDayToYmdh(day) + 1;
}

}  // namespace

TSysInfo::TSysInfo() {
  const DateLocale locale = UserDateLocale();
  DateSeparator = locale.DateSeparator;
  TimeSeparator = locale.TimeSeparator;
  DateOrder = locale.DateOrder;
}

TDateTime TSysInfo::MakeDateTime(int year, int month, int day, int hour, int minute, int second) const {
  const std::string& ds = DateSeparator;
  std::string text;
  switch (DateOrder) {
    case 0: text = Padded(month, 2) + ds + Padded(day, 2) + ds + Padded(year, 4); break;
    case 1: text = Padded(day, 2) + ds + Padded(month, 2) + ds + Padded(year, 4); break;
    default: text = Padded(year, 4) + ds + Padded(month, 2) + ds + Padded(day, 2); break;
  }
  const std::string& ts = TimeSeparator;
  text += " " + Padded(hour, 2) + ts + Padded(minute, 2) + ts + Padded(second, 2);
  DateLocale locale;
  locale.DateSeparator = DateSeparator;
  locale.TimeSeparator = TimeSeparator;
  locale.DateOrder = DateOrder;
  return StrToDateTime(text, locale);
}

TDateTime TSysInfo::DateTimeFromInts(int32_t date, int32_t time) const {
  return MakeDateTime(date / 10000, (date / 100) % 100, date % 100, (time / 10000) % 100, (time / 100) % 100,
                      time % 100);
}

TDateTime TSysInfo::LocalNow() const {
  const DateTimeParts p = DecodeDateTime(Now());
  return MakeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

int TSysInfo::UtcOffsetHours(int32_t ymdh) const {
  const int32_t year = ymdh / 1000000;
  const TimeZoneBiases tz = CurrentTimeZoneBiases();
  if (year > 0) {
    const int32_t start = LastSundayAtOne(year * 1000000 + 33100);
    const int32_t end = LastSundayAtOne(year * 1000000 + 103100);
    if (start < ymdh && ymdh < end) return (tz.Bias + tz.DaylightBias) / 60;
  }
  return (tz.Bias + tz.StandardBias) / 60;
}
