#pragma once
// The date and time layout of the user's LC_TIME locale (separators and the
// order of day, month and year), and the conversion of a date-time text in
// that layout.

#include <optional>
#include <string>

#include "platform/locale/DateTime.h"

namespace platform {

struct DateLocale {
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  int DateOrder = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
};

// The layout derived from a date format and a time format of strftime's
// kind ("%d.%m.%Y", "%H:%M:%S"). A separator is the text between the first
// two fields, kept whole; an empty one, or one holding a digit, gives the
// default ("/" and ":"), as does a date format without all three fields.
DateLocale DateLocaleFromFormats(const std::string& dateFormat, const std::string& timeFormat);

// The user's LC_TIME locale as the environment names it (LC_ALL, LC_TIME,
// LANG; the C locale when that one is not installed), or the override.
DateLocale UserDateLocale();
// Replaces the user's locale for every later read; nullopt brings it back.
void SetDateLocaleOverride(const std::optional<DateLocale>& locale);

// Reads "<date> <time>" in the layout: the three date numbers in the
// layout's order with its date separator between them, then (after one or
// more blanks) hour, minute and optionally second with its time separator.
// A missing time is midnight. Numbers are plain digits; the year is read as
// the number written ("0999" is the year 999, "99" the year 99). An order
// other than 0 to 2 reads year-month-day. True only for a valid Gregorian
// date of the years 1 to 9999 and a valid time of day.
bool TryStrToDateTime(const std::string& text, const DateLocale& locale, TDateTime& out);
// The same; raises EConvertError for a text that is no valid date-time.
TDateTime StrToDateTime(const std::string& text, const DateLocale& locale);

}  // namespace platform
