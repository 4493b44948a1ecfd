#pragma once
// Window messages: numbered messages posted to a window and handled by its
// message map on the window thread.

#include <cstdint>
#include <memory>
#include <string>

class QObject;

namespace platform {

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// A receiver of window messages. WndProc is the first stage of every message
// and passes it to Dispatch, the message map; DefaultHandler takes what the
// map leaves.
class TMessageTarget {
 public:
  TMessageTarget();
  virtual ~TMessageTarget();
  TMessageTarget(const TMessageTarget&) = delete;
  TMessageTarget& operator=(const TMessageTarget&) = delete;

  virtual void WndProc(TMessage& message) { Dispatch(message); }
  virtual void Dispatch(TMessage& message) { DefaultHandler(message); }
  virtual void DefaultHandler(TMessage& message) {}

  QObject* MessageSink() const { return sink_.get(); }

 private:
  std::unique_ptr<QObject> sink_;
};

// Queues the message for the target's window thread; messages are handled in
// the order posted. A target deleted before then never sees it.
void PostMessage(TMessageTarget* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// Runs the target's WndProc at once and returns the result.
intptr_t SendMessage(TMessageTarget* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// A message number for a name, the same for the same name (0xC000 to 0xFFFF).
uint32_t RegisterWindowMessage(const std::string& name);

}  // namespace platform
