#pragma once
// TTimer: a window-thread timer with Enabled, Interval and OnTimer.

#include <chrono>
#include <memory>

#include "platform/app/TObject.h"

class QTimer;

namespace platform {

class TTimer : public TObject {
 public:
  // The interval in milliseconds.
  explicit TTimer(int interval = 1000);
  explicit TTimer(std::chrono::milliseconds interval) : TTimer(static_cast<int>(interval.count())) {}
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  // Switching on a running timer changes nothing; switching it on again
  // after it was off starts a full interval.
  void SetEnabled(bool on);
  int Interval() const { return interval_; }
  // A new interval restarts a running timer.
  void SetInterval(int ms);

  // The handler. A tick never begins while the previous tick of the same
  // timer is still running (a handler that lets messages run is not entered
  // again by its own timer).
  TNotifyEvent OnTimer;

  // Runs one tick now, as the timer would.
  void Fire();

 private:
  void Update();
  std::unique_ptr<QTimer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool enabled_ = false;
  bool inTick_ = false;
  int interval_;
};

}  // namespace platform
