#include "platform/locale/TimeZone.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/files/Clock.h"

namespace platform {

namespace {
std::mutex g_overrideMutex;
std::optional<TimeZoneBiases> g_override;

// The last year read, per zone: the station import asks once per record.
std::mutex g_cacheMutex;
std::string g_cachedZone;
int g_cachedYear = INT_MIN;
TimeZoneBiases g_cached;

TimeZoneBiases ReadBiases(int year);
}  // namespace

TimeZoneBiases TimeZoneBiasesForYear(int year) {
  const char* tz = std::getenv("TZ");
  const std::string zone = tz ? std::string("=") + tz : std::string();
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  if (year != g_cachedYear || zone != g_cachedZone) {
    g_cached = ReadBiases(year);
    g_cachedYear = year;
    g_cachedZone = zone;
  }
  return g_cached;
}

namespace {

TimeZoneBiases ReadBiases(int year) {
  ::tzset();  // TZ may have changed since the last read
  std::tm start{};
  start.tm_year = year - 1900;
  start.tm_mday = 1;
  start.tm_hour = 12;
  const time_t first = ::timegm(&start);
  // One sample a week at noon UTC covers every summer period there is.
  long lowest = LONG_MAX, highest = LONG_MIN, last = 0;
  bool summer = false;
  for (int week = 0; week <= 52; ++week) {
    const time_t t = first + static_cast<time_t>(week) * 7 * 86400;
    std::tm local{};
    if (!::localtime_r(&t, &local)) continue;
    if (local.tm_gmtoff < lowest) lowest = local.tm_gmtoff;
    if (local.tm_gmtoff > highest) highest = local.tm_gmtoff;
    if (local.tm_isdst > 0) summer = true;
    last = local.tm_gmtoff;
  }
  TimeZoneBiases b;
  if (lowest > highest) return b;  // no sample: UTC
  if (summer) {
    b.Bias = static_cast<int>(-lowest / 60);
    b.DaylightBias = static_cast<int>(-(highest - lowest) / 60);
  } else {
    b.Bias = static_cast<int>(-last / 60);
  }
  return b;
}

}  // namespace

TimeZoneBiases CurrentTimeZoneBiases() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (g_override) return *g_override;
  }
  const time_t now = static_cast<time_t>(Clock::Get().WallSeconds());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return TimeZoneBiasesForYear(utc.tm_year + 1900);
}

void SetTimeZoneBiasOverride(const std::optional<TimeZoneBiases>& biases) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_override = biases;
}

}  // namespace platform
