#include "platform/locale/DateTime.h"

#include <langinfo.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/app/Exceptions.h"
#include "platform/files/Clock.h"

namespace platform {

namespace {

// Days from 1970-01-01 for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);  // day 0 of TDateTime

// Splits a value into its day number and milliseconds of the day.
void Split(TDateTime v, int64_t& day, int64_t& ms) {
  double ip = std::trunc(v);
  double fp = std::fabs(v - ip);
  ms = std::llround(fp * MSecsPerDay);
  day = static_cast<int64_t>(ip);
  if (ms >= static_cast<int64_t>(MSecsPerDay)) {
    ms -= static_cast<int64_t>(MSecsPerDay);
    day += 1;
  }
}

std::string Format(const char* fmt, TDateTime v) {
  std::tm t{};
  DateTimeToTm(v, t);
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &t);
  return std::string(buf, n);
}

}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (!IsValidDate(year, month, day)) return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  out = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r = 0;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r = 0;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

DateTimeParts DecodeDateTime(TDateTime value) {
  int64_t day = 0, ms = 0;
  Split(value, day, ms);
  DateTimeParts p;
  CivilFromDays(day + kEpochDays, p.Year, p.Month, p.Day);
  p.MSec = static_cast<int>(ms % 1000);
  const int64_t secs = ms / 1000;
  p.Second = static_cast<int>(secs % 60);
  p.Minute = static_cast<int>((secs / 60) % 60);
  p.Hour = static_cast<int>(secs / 3600);
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DateTimeParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const DateTimeParts p = DecodeDateTime(value);
  hour = p.Hour;
  min = p.Minute;
  sec = p.Second;
  msec = p.MSec;
}

void DateTimeToTm(TDateTime value, std::tm& t) {
  const DateTimeParts p = DecodeDateTime(value);
  t = std::tm{};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.Day;
  t.tm_hour = p.Hour;
  t.tm_min = p.Minute;
  t.tm_sec = p.Second;
  t.tm_isdst = -1;
  const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day));
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.tm_yday = static_cast<int>(days - DaysFromCivil(p.Year, 1, 1));
}

TDateTime Now() { return Clock::Get().Now(); }

std::string TimeToStr(TDateTime value) {
  const char* fmt = nl_langinfo(T_FMT);
  return Format(fmt && *fmt ? fmt : "%H:%M:%S", value);
}

std::string DateToStr(TDateTime value) {
  const char* fmt = nl_langinfo(D_FMT);
  return Format(fmt && *fmt ? fmt : "%m/%d/%y", value);
}

std::string DateTimeToIso(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second, p.MSec);
  return buf;
}

bool IsoToDateTime(const std::string& text, TDateTime& out) {
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
  if (n < 3) return false;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, ms, time)) return false;
  out = ComposeDateTime(date, time);
  return true;
}

TDateTime UnixToDateTime(double unixSeconds) {
  const double days = std::floor(unixSeconds / SecsPerDay);
  const double frac = (unixSeconds - days * SecsPerDay) / SecsPerDay;
  const double day = days + static_cast<double>(-kEpochDays);
  return ComposeDateTime(day, frac);
}

double DateTimeToUnix(TDateTime value) {
  int64_t day = 0, ms = 0;
  Split(value, day, ms);
  return static_cast<double>(day + kEpochDays) * SecsPerDay + static_cast<double>(ms) / 1000.0;
}

}  // namespace platform
