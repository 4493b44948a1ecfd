#pragma once
// The date integers: hour stamps yyyymmddhh, Julian day numbers, and file
// times made from a DOS date and time.

#include <cstdint>

#include "platform/files/Files.h"
#include "platform/locale/DateTime.h"

int32_t DateTimeToYmdh(platform::TDateTime value);
int32_t YmdhToJulianDay(int32_t ymdh);
int32_t JulianDayToYmdh(int32_t julianDay);
// No time-zone conversion: the file time carries the clock reading as given.
bool MakeFileTime(int year, int month, int day, int hour, int minute, int second, platform::FILETIME& out);
