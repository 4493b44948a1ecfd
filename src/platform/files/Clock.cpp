#include "platform/files/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/locale/DateTime.h"

namespace platform {

namespace {
SystemClock g_systemClock;
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& Clock::Get() {
  Clock* c = g_clock.load();
  return c ? *c : g_systemClock;
}

void Clock::Install(Clock* clock) { g_clock.store(clock); }

TDateTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  TDateTime date = 0, time = 0;
  TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date);
  TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), time);
  return ComposeDateTime(date, time);
}

int64_t SystemClock::WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void SystemClock::Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
