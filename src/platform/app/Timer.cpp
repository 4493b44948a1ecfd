#include "platform/app/Timer.h"

#include <QTimer>
#include <exception>

#include "platform/app/Application.h"

namespace platform {

TTimer::TTimer(int interval) : timer_(std::make_unique<QTimer>()), interval_(interval) {
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (enabled_) Fire();
  });
}

TTimer::~TTimer() {
  enabled_ = false;
  timer_->stop();
  *alive_ = false;
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  Update();
}

void TTimer::SetInterval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) Update();
}

void TTimer::Update() {
  timer_->stop();
  if (enabled_ && interval_ > 0) timer_->start(interval_);
}

void TTimer::Fire() {
  if (inTick_ || !OnTimer) return;
  // The handler may delete this timer (with the object that owns it).
  std::shared_ptr<bool> alive = alive_;
  inTick_ = true;
  struct Reset {
    TTimer* t;
    std::shared_ptr<bool> alive;
    ~Reset() {
      if (*alive) t->inTick_ = false;
    }
  } reset{this, alive};
  TNotifyEvent handler = OnTimer;
  try {
    handler(this);
  } catch (const std::exception& e) {
    Application::HandleException(e);
  }
}

}  // namespace platform
