#pragma once
// System information: date-times built in the user's date order, the local
// time, and the difference between UTC and local time in whole hours.

#include <cstdint>
#include <string>

#include "platform/locale/DateTime.h"

class TSysInfo {
 public:
  // Reads the user's date and time separators and date order once.
  TSysInfo();

  std::string DateSeparator;
  std::string TimeSeparator;
  int DateOrder = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day

  // Raises EConvertError when the values are no valid date and time of day.
  platform::TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) const;
  platform::TDateTime DateTimeFromInts(int32_t date, int32_t time) const;
  // The current local date-time in whole seconds.
  platform::TDateTime LocalNow() const;
  // UTC minus local time in whole hours for an hour stamp yyyymmddhh.
  int UtcOffsetHours(int32_t ymdh) const;
};

extern TSysInfo* SysInfo;
