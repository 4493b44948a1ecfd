#include "platform/app/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
#include <map>
#include <mutex>

#include "platform/app/Application.h"

namespace platform {

namespace {

const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(const TMessage& m) : QEvent(kMessageEventType), message(m) {}
  TMessage message;
};

class Sink : public QObject {
 public:
  explicit Sink(TMessageTarget* target) : target_(target) {}
  bool event(QEvent* e) override {
    if (e->type() == kMessageEventType) {
      TMessage m = static_cast<MessageEvent*>(e)->message;
      try {
        target_->WndProc(m);
      } catch (const std::exception& ex) {
        Application::HandleException(ex);
      }
      return true;
    }
    return QObject::event(e);
  }

 private:
  TMessageTarget* target_;
};

}  // namespace

TMessageTarget::TMessageTarget() : sink_(std::make_unique<Sink>(this)) {}

TMessageTarget::~TMessageTarget() = default;

void PostMessage(TMessageTarget* target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!target || !QCoreApplication::instance()) return;
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  QCoreApplication::postEvent(target->MessageSink(), new MessageEvent(m));
}

intptr_t SendMessage(TMessageTarget* target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!target) return 0;
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  target->WndProc(m);
  return m.Result;
}

uint32_t RegisterWindowMessage(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, uint32_t> numbers;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = numbers.find(name);
  if (it != numbers.end()) return it->second;
  const uint32_t n = 0xC000 + static_cast<uint32_t>(numbers.size());
  numbers.emplace(name, n);
  return n;
}

}  // namespace platform
