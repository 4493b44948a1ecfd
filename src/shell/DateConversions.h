#pragma once
// The date integers: hour stamps yyyymmddhh, Julian day numbers, and file
// times made from a DOS date and time.

#include <cstdint>

#include "platform/files/Files.h"
#include "platform/locale/DateTime.h"

// The hour stamps that fit in 32 bits: 1 January of the year 1, 00 h, to
// 31 December 2147, 23 h.
constexpr int32_t kFirstYmdh = 1010100;
constexpr int32_t kLastYmdh = 2147123123;

// Year, month, day and hour of a date-time; minutes and seconds are dropped.
// A date-time after 2147 gives kLastYmdh, one before the year 1 (or no
// number) kFirstYmdh.
int32_t DateTimeToYmdh(platform::TDateTime value);
// The Julian day number of the stamp's date (the hour is ignored); its
// remainder modulo 7 is 0 for a Monday to 6 for a Sunday.
int32_t YmdhToJulianDay(int32_t ymdh);
// The hour stamp of the day at 00 h; a day after 31 December 2147 gives the
// stamp of that day, one before 1 January of the year 1 that of the first.
int32_t JulianDayToYmdh(int32_t julianDay);
// Packs a DOS date and time (an odd second loses one) and converts it with
// no time-zone conversion: the file time carries the clock reading as if it
// were UTC. False, leaving `out` alone, for a year outside 1980 to 2107 or a
// field that is no date or time of day.
bool MakeFileTime(int year, int month, int day, int hour, int minute, int second, platform::FILETIME& out);
