#pragma once
// Dates for the tests and the benchmarks: date-times from their parts, and
// the date integers (yyyymmdd) of the info and station records.

#include <cstdint>
#include <ctime>

#include "platform/locale/DateTime.h"

namespace tidewell_test {

inline platform::TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int msec = 0) {
  return platform::ComposeDateTime(platform::EncodeDate(year, month, day),
                                   platform::EncodeTime(hour, minute, second, msec));
}

inline int32_t DateInt(const std::tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

inline int32_t DateInt(platform::TDateTime t) {
  const platform::DateTimeParts p = platform::DecodeDateTime(t);
  return p.Year * 10000 + p.Month * 100 + p.Day;
}

}  // namespace tidewell_test
