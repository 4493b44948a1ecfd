#pragma once
// TDateTime: days since 1899-12-30 as a double; the fraction is the time of
// day. Before the epoch the sign applies to the day only (-1.25 is
// 1899-12-29 06:00), as the values have always been stored.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

using TDateTime = double;

constexpr double HoursPerDay = 24.0;
constexpr double MinsPerDay = 1440.0;
constexpr double SecsPerDay = 86400.0;
constexpr double MSecsPerDay = 86400000.0;

// A duration as a difference of date-times: days and fractions of a day.
template <class Rep, class Period>
constexpr double DateTimeSpan(std::chrono::duration<Rep, Period> span) {
  return std::chrono::duration<double, std::ratio<86400>>(span).count();
}

// Valid Gregorian dates of the years 1 to 9999, and times of day.
bool IsValidDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// Raise EConvertError for values that are no date or no time of day.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

struct DateTimeParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
DateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
int DaysInMonth(int year, int month);

// The broken-down form of a date-time (tm_isdst -1: the zone decides).
void DateTimeToTm(TDateTime value, std::tm& out);

// The current local date and time, from the installed Clock.
TDateTime Now();

// The user's long time format and short date format (LC_TIME).
std::string TimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);

// "2001-06-15 14:30:05.000": the stored form of a date-time.
std::string DateTimeToIso(TDateTime value);
bool IsoToDateTime(const std::string& text, TDateTime& out);

// Conversion to and from seconds since the Unix epoch, for clock readings
// of the same zone.
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime value);

}  // namespace platform
