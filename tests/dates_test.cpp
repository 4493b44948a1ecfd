// Date-times in the user's date order, hour stamps, Julian days, the UTC
// offset with its summer rule, DOS file times, the locale and zone reads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/app/Exceptions.h"
#include "platform/locale/DateLocale.h"
#include "platform/locale/TimeZone.h"
#include "shell/DateConversions.h"
#include "shell/TSysInfo.h"
#include "support/TestDates.h"
#include "support/TestSupport.h"

using namespace platform;
using tidewell_test::At;
using tidewell_test::ScopedEnv;

namespace {

// Puts a DateLocale in force for one scope. The destructor clears the override instead of
// restoring an earlier one, so an inner ScopedLocale would also end the effect of an outer one;
// keep them one at a time.
class ScopedLocale {
 public:
  explicit ScopedLocale(const DateLocale& l) { SetDateLocaleOverride(l); }
  ~ScopedLocale() { SetDateLocaleOverride(std::nullopt); }
};

// Biases are in minutes and negative east of UTC, so -60 is one hour ahead of it. As with
// ScopedLocale, leaving the scope clears the override altogether and later reads go back to the
// zone.
class ScopedBiases {
 public:
  ScopedBiases(int bias, int standard, int daylight) {
    SetTimeZoneBiasOverride(TimeZoneBiases{bias, standard, daylight});
  }
  ~ScopedBiases() { SetTimeZoneBiasOverride(std::nullopt); }
};

// Order 0 is month, day, year; 1 is day, month, year; 2 is year, month, day, as the format strings
// in the DerivedFromTheLocaleFormats cases show.
DateLocale Layout(const char* dateSep, const char* timeSep, int order) {
  DateLocale l;
  l.DateSeparator = dateSep;
  l.TimeSeparator = timeSep;
  l.DateOrder = order;
  return l;
}

// The three orders with different separators, one of them several characters long.
const DateLocale kLayouts[] = {Layout("/", ":", 0), Layout(".", ".", 1), Layout("-", ":", 2), Layout(". ", "h", 1)};

// The date is packed as yyyymmdd and the time as hhmmss in plain decimal, so leading zeros vanish:
// 10101 is 1 January of year 1, and 615 is 15 June of year 0.
struct IntsCase {
  int32_t date, time;
  bool valid;
};

// Each case runs under each layout, because the numeric input must give the same value or the same
// error whatever order and separators the user has.
TEST(MakeDateTime, AcceptsExactlyValidDatesAndTimesInEveryOrder) {
  const IntsCase cases[] = {
      {20010615, 143005, true},   {20000229, 0, true},        // leap year
      {19991231, 235959, true},   {9990615, 120000, true},    // year 999, written 0999
      {10101, 0, true},                                       // 1 January of the year 1
      {99991231, 235959, true},   {20010230, 120000, false},  // 30 February
      {19000229, 120000, false},                              // no leap year
      {20010431, 120000, false},                              // April has 30 days
      {20011315, 120000, false},                              // month 13
      {20010015, 120000, false},                              // month 0
      {20010600, 120000, false},                              // day 0
      {20010615, 240000, false},                              // hour 24
      {20010615, 146000, false},                              // minute 60
      {20010615, 143060, false},                              // second 60
      {615, 120000, false},                                   // year 0
      {100000101, 0, false},                                  // year 10000
      {-20010615, 120000, false},                             // negative fields
      {20010615, -10000, false},
  };
  for (const DateLocale& layout : kLayouts) {
    ScopedLocale locale(layout);
    // Constructed after the override is set, since its separator and order fields are compared
    // with this layout.
    const TSysInfo info;
    EXPECT_EQ(info.DateSeparator, layout.DateSeparator);
    EXPECT_EQ(info.TimeSeparator, layout.TimeSeparator);
    EXPECT_EQ(info.DateOrder, layout.DateOrder);
    for (const IntsCase& c : cases) {
      SCOPED_TRACE("order " + std::to_string(layout.DateOrder) + " date " + std::to_string(c.date) + " time " +
                   std::to_string(c.time));
      // Invalid rows stop here, so At() is never asked to build an impossible date.
      if (!c.valid) {
        EXPECT_THROW(info.DateTimeFromInts(c.date, c.time), EConvertError);
        continue;
      }
      // Unpacks the decimal fields: 20010615 gives 2001, 6 and 15, and 143005 gives 14, 30 and 5.
      const TDateTime expected =
          At(c.date / 10000, (c.date / 100) % 100, c.date % 100, c.time / 10000, (c.time / 100) % 100, c.time % 100);
      EXPECT_EQ(info.DateTimeFromInts(c.date, c.time), expected);
    }
  }
}

// Order 7 is outside 0 to 2. The second check shows that the fallback order still rejects 30
// February.
TEST(MakeDateTime, OutOfRangeOrderReadsYearFirst) {
  ScopedLocale locale(Layout("/", ":", 7));
  const TSysInfo info;
  EXPECT_EQ(info.MakeDateTime(2001, 6, 15, 14, 30, 5), At(2001, 6, 15, 14, 30, 5));
  EXPECT_THROW(info.MakeDateTime(2001, 2, 30, 0, 0, 0), EConvertError);
}

TEST(LocalNow, IsTheClockInWholeSeconds) {
  ScopedLocale locale(Layout(".", ":", 1));
  // The extra 750 ms tell dropping from rounding: rounding would give second 6.
  tidewell_test::TestClock clock(At(2001, 6, 15, 14, 30, 5, 750));
  EXPECT_EQ(TSysInfo().LocalNow(), At(2001, 6, 15, 14, 30, 5));
}

// The expected value is compared only for valid rows; the 0 in the others is filler.
struct TextCase {
  const char* text;
  bool valid;
  TDateTime expected;
};

// Layout order 1 puts the day first. Blanks are accepted before, between and after the two parts,
// and the seconds or the whole time may be left out, but an hour without minutes is refused, as is
// a separator from another layout.
TEST(StrToDateTime, ReadsTheLayoutStrictly) {
  const DateLocale layout = Layout(".", ":", 1);
  const TextCase cases[] = {
      {"15.06.2001 14:30:05", true, At(2001, 6, 15, 14, 30, 5)},
      {"  15.06.2001   14:30:05  ", true, At(2001, 6, 15, 14, 30, 5)},
      {"15.06.2001", true, At(2001, 6, 15)},
      {"15.06.2001 14:30", true, At(2001, 6, 15, 14, 30)},
      {"5.6.0999 1:02:03", true, At(999, 6, 5, 1, 2, 3)},
      {"15.06.99", true, At(99, 6, 15)},  // no two-digit-year window
      {"15/06/2001 14:30:05", false, 0},
      {"15.06.2001 14.30.05", false, 0},
      {"15.06.200114:30:05", false, 0},
      {"15.06.2001 14:30:", false, 0},
      {"15.06.2001 14:30:05 x", false, 0},
      {"15.06.2001 14", false, 0},
      {"15.-6.2001", false, 0},
      {"15.06.2001234567890", false, 0},
      {"", false, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -1, so a parser that returned true without storing a result would fail the
    // comparison below.
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDateTime(c.text, layout, v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.expected);
    }
  }
  EXPECT_THROW(StrToDateTime("31.04.2001", layout), EConvertError);
}

struct FormatCase {
  const char* dateFormat;
  const char* timeFormat;
  const char* dateSep;
  const char* timeSep;
  int order;
};

// The formats use strftime notation, including composites such as %D, %F and %T, the E and O
// modifiers and the "-" flag. The order is derived apart from the separator: "%Y%m%d" has no
// separator and gets the default "/", yet still yields order 2.
TEST(DateLocale, DerivedFromTheLocaleFormats) {
  const FormatCase cases[] = {
      {"%m/%d/%y", "%H:%M:%S", "/", ":", 0},  // C
      {"%d.%m.%Y", "%H.%M.%S", ".", ".", 1},
      {"%d-%m-%y", "%T", "-", ":", 1},
      {"%Y-%m-%d", "%H:%M:%S", "-", ":", 2},
      {"%D", "%r", "/", ":", 0},
      {"%F", "%R", "-", ":", 2},
      {"%e/%m/%Y", "%k:%M", "/", ":", 1},
      {"%-d.%-m.%Y", "%Hh%M", ".", "h", 1},
      {"%Y. %m. %d.", "%H:%M:%S", ". ", ":", 2},  // kept whole
      {"%Od/%Om/%EY", "%OH:%OM", "/", ":", 1},
      {"%Y%m%d", "%H%M%S", "/", ":", 2},   // no separator: the default
      {"%d1%m1%Y", "%H:%M", "/", ":", 1},  // a digit cannot separate numbers
      {"%A %B", "", "/", ":", 0},          // no date: the defaults
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(c.dateFormat) + " | " + c.timeFormat);
    const DateLocale l = DateLocaleFromFormats(c.dateFormat, c.timeFormat);
    EXPECT_EQ(l.DateSeparator, c.dateSep);
    EXPECT_EQ(l.TimeSeparator, c.timeSep);
    EXPECT_EQ(l.DateOrder, c.order);
  }
}

TEST(DateLocale, ReadsTheEnvironmentUnlessOverridden) {
  // LC_ALL takes precedence over LC_TIME and LANG, so the machine's own settings cannot change the
  // result.
  ScopedEnv all("LC_ALL", "C");
  DateLocale l = UserDateLocale();
  EXPECT_EQ(l.DateSeparator, "/");
  EXPECT_EQ(l.TimeSeparator, ":");
  EXPECT_EQ(l.DateOrder, 0);
  {
    ScopedLocale locale(Layout(".", ".", 1));
    EXPECT_EQ(UserDateLocale().DateOrder, 1);
    EXPECT_EQ(TSysInfo().DateSeparator, ".");
  }
  // The inner scope has ended, so this read must come from the environment again and not from a
  // remembered override.
  EXPECT_EQ(UserDateLocale().DateOrder, 0);
  ScopedEnv missing("LC_ALL", "xx_NOWHERE.UTF-8");  // not installed: the C locale
  EXPECT_EQ(UserDateLocale().DateSeparator, "/");
}

// A stamp is yyyymmddhh in a signed 32-bit number. The largest such number is 2147483647, which is
// why 2147123123, the last hour of 2147, is the highest real date that fits.
struct StampCase {
  TDateTime value;
  int32_t ymdh;
};

// Before the epoch the whole part counts days back while the fraction still counts forward within
// the day: -1.25 is one day before 30 December 1899, at 06 hours. Flooring would give 18 hours on
// the 28th. Values too large or small for a stamp, and NaN, must be caught before any conversion
// to an integer.
TEST(DateTimeToYmdh, DropsMinutesAndSaturatesOutsideTheStampRange) {
  const StampCase cases[] = {
      {At(2001, 6, 15, 14, 59, 59), 2001061514},
      {At(2001, 6, 15, 0, 0, 0), 2001061500},
      {-1.25, 1899122906},  // before the epoch
      {At(1, 1, 1), 1010100},
      {At(2147, 12, 31, 23, 59, 59), 2147123123},
      {At(2148, 1, 1), kLastYmdh},
      {At(9999, 12, 31, 23, 59, 59), kLastYmdh},
      {1e300, kLastYmdh},
      {-693594.5, kFirstYmdh},  // the year 0
      {-1e300, kFirstYmdh},
      {std::nan(""), kFirstYmdh},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.ymdh);
    EXPECT_EQ(DateTimeToYmdh(c.value), c.ymdh);
  }
}

TEST(JulianDay, KnownDaysAndWeekdays) {
  EXPECT_EQ(YmdhToJulianDay(2000010100), 2451545);
  EXPECT_EQ(YmdhToJulianDay(2000010123), 2451545);  // the hour is ignored
  // The remainder by 7 numbers the weekdays from Monday as 0: 2451545 % 7 is 5, a Saturday, and a
  // Sunday gives 6.
  EXPECT_EQ(YmdhToJulianDay(2000010100) % 7, 5);    // Saturday
  const int32_t sunday = YmdhToJulianDay(2001032512);
  EXPECT_EQ(sunday % 7, 6);
  EXPECT_EQ(JulianDayToYmdh(sunday), 2001032500);
  // Beyond the stamp range the day is held at its ends.
  EXPECT_EQ(JulianDayToYmdh(INT32_MAX), 2147123100);
  // Stamps made from a day number carry hour 00, so the upper end above is 2147123100 and not
  // 2147123123.
  EXPECT_EQ(JulianDayToYmdh(INT32_MIN), 1010100);
  EXPECT_EQ(JulianDayToYmdh(0), 1010100);
}

TEST(JulianDay, RoundTripsEveryDayAndCountsOnByOne) {
  TDateTime day = EncodeDate(1, 1, 1);
  const TDateTime last = EncodeDate(2147, 12, 31);
  // One less than the first day's number, so the first pass through the loop satisfies the same
  // check as the others.
  int32_t previous = YmdhToJulianDay(DateTimeToYmdh(day)) - 1;
  for (; day <= last; day += 1) {
    const int32_t stamp = DateTimeToYmdh(day);
    const int32_t j = YmdhToJulianDay(stamp);
    // ASSERT stops at the first bad day; the loop covers some 784,000 days, and one slip could
    // otherwise report a failure for each that follows.
    ASSERT_EQ(j, previous + 1) << stamp;
    ASSERT_EQ(JulianDayToYmdh(j), stamp);
    previous = j;
  }
}

// The hours are what is added to local time to get UTC, hence negative for zones east of it.
struct OffsetCase {
  int32_t ymdh;
  int hours;
};

// Summer runs from the last Sunday of March, hour 02, up to but not including hour 01 of the last
// Sunday of October. With these biases winter is -60 / 60 = -1 and summer is (-60 - 60) / 60 = -2.
// The limits must be worked out per year: 25 March starts summer in 2001, but 31 March does in
// 2002.
TEST(UtcOffsetHours, FixedSummerRuleWithCentralEuropeanBiases) {
  ScopedBiases cet(-60, 0, -60);
  const TSysInfo info;
  const OffsetCase cases[] = {
      {2001032501, -1}, {2001032502, -2},  {2001102800, -2}, {2001102801, -1},  // limits of 2001
      {2001032423, -1}, {2001061512, -2},  {2001122412, -1}, {2002033101, -1},
      {2002033102, -2}, {2002102700, -2},  {2002102701, -1},  // limits of 2002
      {2002032502, -1},                                       // 2001's start is no limit in 2002
      {61512, -1},                                            // year 0: no summer period
      {999999, -1},     {-2001061512, -1},                    // negative year: no summer period
      {INT32_MIN, -1},  {2147061512, -2},                     // the last year of the stamps
      {INT32_MAX, -1},                                        // month 48: after the October limit
      {1011512, -1},    {1061512, -2},                        // the year 1
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.ymdh);
    EXPECT_EQ(info.UtcOffsetHours(c.ymdh), c.hours);
  }
}

// The sum in minutes is divided with the fraction cut off: -330 / 60 is -5.5 and gives -5, where
// flooring would give -6. For 210 the winter result is 3, and in summer (210 - 60) / 60 is 2.5 and
// gives 2.
TEST(UtcOffsetHours, BiasesAddAndTruncateTowardZero) {
  const TSysInfo info;
  {
    ScopedBiases kolkata(-330, 0, 0);  // half an hour off the full hour
    EXPECT_EQ(info.UtcOffsetHours(2001011512), -5);
    EXPECT_EQ(info.UtcOffsetHours(2001061512), -5);
  }
  {
    ScopedBiases newfoundland(210, 0, -60);
    EXPECT_EQ(info.UtcOffsetHours(2001011512), 3);
    EXPECT_EQ(info.UtcOffsetHours(2001061512), 2);
  }
  {
    ScopedBiases standardBias(-60, -30, -60);
    EXPECT_EQ(info.UtcOffsetHours(2001011512), -1);  // -90 / 60
  }
}

struct ZoneCase {
  const char* tz;
  int bias, daylight;
  int winter, summer;  // UtcOffsetHours in January and July
};

// Bias must be the standard-time offset even where January is summer, as in Sydney. Dublin needs
// care too: some builds of the zone data mark its winter time as the daylight period, yet 0 and
// -60 are expected here.
TEST(TimeZone, BiasesFromTheZoneData) {
  const ZoneCase cases[] = {
      {"Europe/Amsterdam", -60, -60, -1, -2},
      {"Asia/Kolkata", -330, 0, -5, -5},
      {"UTC", 0, 0, 0, 0},
      {"America/New_York", 300, -60, 5, 4},
      {"Australia/Sydney", -600, -60, -10, -11},  // summer in January; the
                                                  // fixed rule still applies
      {"Europe/Dublin", 0, -60, 0, -1},
      {"Asia/Kathmandu", -345, 0, -5, -5},
  };
  // Made once, before any TZ is set, so the loop passes only if UtcOffsetHours looks up the biases
  // at each call.
  const TSysInfo info;
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedEnv tz("TZ", c.tz);
    const TimeZoneBiases b = TimeZoneBiasesForYear(2001);
    EXPECT_EQ(b.Bias, c.bias);
    EXPECT_EQ(b.StandardBias, 0);
    EXPECT_EQ(b.DaylightBias, c.daylight);
    EXPECT_EQ(info.UtcOffsetHours(2001011512), c.winter);
    EXPECT_EQ(info.UtcOffsetHours(2001071512), c.summer);
  }
}

// Kolkata's own biases would give -5 and the override gives -2, so the result shows which one was
// used.
TEST(TimeZone, OverrideWinsOverTheZone) {
  ScopedEnv tz("TZ", "Asia/Kolkata");
  ScopedBiases cet(-60, 0, -60);
  EXPECT_EQ(TSysInfo().UtcOffsetHours(2001071512), -2);
}

struct FileTimeCase {
  int y, mo, d, h, mi, s;
  bool ok;
  int64_t unixSeconds;
};

// A DOS time counts seconds in steps of two, so 14:30:05 and 14:30:04 give the same value. Its
// year is seven bits counted from 1980, which makes 1980 and 2107 the limits tested.
TEST(MakeFileTime, PacksADosDateAndTimeWithoutZoneConversion) {
  ScopedEnv tz("TZ", "Asia/Kolkata");  // must not shift anything
  const FileTimeCase cases[] = {
      {2001, 6, 15, 14, 30, 5, true, 992615404},  // an odd second loses one
      {2001, 6, 15, 14, 30, 4, true, 992615404},
      {1980, 1, 1, 0, 0, 0, true, 315532800},
      {2107, 12, 31, 23, 59, 59, true, 4354819198},
      {1979, 12, 31, 23, 59, 58, false, 0},
      {2108, 1, 1, 0, 0, 0, false, 0},
      {2001, 13, 1, 0, 0, 0, false, 0},
      {2001, 0, 1, 0, 0, 0, false, 0},
      {2001, 2, 29, 0, 0, 0, false, 0},
      {2001, 6, 0, 0, 0, 0, false, 0},
      {2001, 6, 15, 24, 0, 0, false, 0},
      {2001, 6, 15, 12, 60, 0, false, 0},
      {2001, 6, 15, 12, 0, 60, false, 0},
      {2001, 6, 15, -1, 0, 0, false, 0},
  };
  for (const FileTimeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                 std::to_string(c.h) + ":" + std::to_string(c.mi) + ":" + std::to_string(c.s));
    // The 42 is a marker: on failure the output must keep it, which the last check in the loop
    // compares.
    FILETIME ft = FILETIME::FromValue(42);
    EXPECT_EQ(MakeFileTime(c.y, c.mo, c.d, c.h, c.mi, c.s, ft), c.ok);
    EXPECT_EQ(ft.Value(), c.ok ? UnixToFileTime(c.unixSeconds).Value() : 42u);
  }
}

}  // namespace
