#pragma once
// System information: date-times built in the user's date order, the local
// time, and the difference between UTC and local time in whole hours.

#include <cstdint>
#include <string>

#include "platform/app/TObject.h"
#include "platform/locale/DateTime.h"

class TSysInfo : public platform::TObject {
 public:
  // Reads the user's date and time separators and date order once.
  TSysInfo();

  // The locale's separators as it gives them (a separator of several
  // characters is kept whole).
  std::string DateSeparator;
  std::string TimeSeparator;
  int DateOrder = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day; others read as 2

  // Builds the date-time text in the locale's order and converts it; raises
  // EConvertError when the values are no valid date and time of day (also
  // for a year below 1 or above 9999; a year below 1000 reads as written).
  platform::TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) const;
  // date yyyymmdd, time hhmmss.
  platform::TDateTime DateTimeFromInts(int32_t date, int32_t time) const;
  // The current local date-time in whole seconds.
  platform::TDateTime LocalNow() const;
  // UTC minus local time in whole hours for an hour stamp yyyymmddhh, with
  // summer time strictly between the last Sundays of March and October at
  // 01 h of the stamp's year; a year of 0 or below has no summer time.
  int UtcOffsetHours(int32_t ymdh) const;
};

// The system information that the importers use; owned by the main window
// (made by its constructor, deleted by its close), null before and after.
extern TSysInfo* SysInfo;
