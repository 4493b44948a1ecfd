#pragma once
// The clock that every wait and every time stamp of the system reads. Tests
// install a clock of their own.

#include <cstdint>

namespace platform {

using TDateTime = double;

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date and time, to the millisecond.
  virtual TDateTime Now() = 0;
  // Wall clock with one-second resolution (seconds since the Unix epoch).
  virtual int64_t WallSeconds() = 0;
  // Sleeps the calling thread.
  virtual void Sleep(int milliseconds) = 0;

  // The installed clock; the system clock unless a test installed another.
  static Clock& Get();
  // Installs a clock (not owned); nullptr brings back the system clock.
  static void Install(Clock* clock);
};

class SystemClock : public Clock {
 public:
  TDateTime Now() override;
  int64_t WallSeconds() override;
  void Sleep(int milliseconds) override;
};

}  // namespace platform
