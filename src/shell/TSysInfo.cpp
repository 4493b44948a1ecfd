#include "shell/TSysInfo.h"

#include <ctime>

#include "platform/app/Exceptions.h"
#include "shell/DateConversions.h"

using namespace platform;

TSysInfo* SysInfo = nullptr;

// Provisional: the locale-aware text conversion replaces the direct
// encoding below.
TSysInfo::TSysInfo() : DateSeparator("-"), TimeSeparator(":"), DateOrder(2) {}

TDateTime TSysInfo::MakeDateTime(int year, int month, int day, int hour, int minute, int second) const {
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, 0, t))
    throw EConvertError("Invalid date or time");
  return ComposeDateTime(d, t);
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
  std::tm t{};
  t.tm_year = ymdh / 1000000 - 1900;
  t.tm_mon = (ymdh / 10000) % 100 - 1;
  t.tm_mday = (ymdh / 100) % 100;
  t.tm_hour = ymdh % 100;
  t.tm_isdst = -1;
  std::mktime(&t);
  return static_cast<int>(-t.tm_gmtoff / 3600);
}
