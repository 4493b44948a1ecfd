#include "platform/app/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/app/Application.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// Qt is not built for ThreadSanitizer, which therefore does not see the
// hand-over through Qt's event queue: it is told that what the posting
// thread wrote is visible where the event is delivered.
void PostToWindowThread(QObject* receiver, QEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(event);
#endif
  QCoreApplication::postEvent(receiver, event);
}

void Delivered([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(event);
#endif
}

struct Call {
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool dropped = false;
};

const QEvent::Type kCallEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::shared_ptr<Call> c) : QEvent(kCallEventType), call(std::move(c)) {}
  std::shared_ptr<Call> call;
};

std::mutex g_mutex;
std::set<TThread*> g_threads;
std::vector<std::weak_ptr<Call>> g_pending;
// Set and read under g_mutex.
bool g_shuttingDown = false;

// Errors that escaped a thread's own work, waiting for the window thread.
const QEvent::Type kErrorEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
std::vector<std::exception_ptr> g_errors;

// Runs fn and hands an error that escapes it to the display of unhandled
// errors, as for a timer's handler. Only on the window thread.
void RunShowingErrors(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Application::HandleException(e);
  } catch (...) {
    // Nothing but the standard exceptions carries a text to show.
  }
}

void ShowThreadErrors() {
  std::vector<std::exception_ptr> errors;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    errors.swap(g_errors);
  }
  for (const std::exception_ptr& error : errors) RunShowingErrors([&error] { std::rethrow_exception(error); });
}

class Invoker : public QObject {
 public:
  bool event(QEvent* e) override {
    Delivered(e);
    if (e->type() == kErrorEventType) {
      ShowThreadErrors();
      return true;
    }
    if (e->type() != kCallEventType) return QObject::event(e);
    std::shared_ptr<Call> c = static_cast<CallEvent*>(e)->call;
    {
      std::lock_guard<std::mutex> lock(c->m);
      if (c->dropped) return true;
    }
    // The thread waits while an error is shown, so that a step that keeps
    // failing shows one box at a time.
    RunShowingErrors(c->fn);
    {
      std::lock_guard<std::mutex> lock(c->m);
      c->done = true;
    }
    c->cv.notify_all();
    return true;
  }
};

Invoker* g_invoker = nullptr;

// On a worker thread: the error goes to the window thread, which shows it
// when it next processes its messages (or at the end, in ShutdownAll).
void ReportThreadError(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.push_back(std::move(error));
  }
  if (g_invoker) PostToWindowThread(g_invoker, new QEvent(kErrorEventType));
}

void DropPending() {
  std::vector<std::weak_ptr<Call>> pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    pending.swap(g_pending);
  }
  for (auto& w : pending) {
    if (auto c = w.lock()) {
      {
        std::lock_guard<std::mutex> lock(c->m);
        c->dropped = true;
      }
      c->cv.notify_all();
    }
  }
}

}  // namespace

void InitializeThreadInvoker() {
  if (!g_invoker) g_invoker = new Invoker;
}

TThread::TThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_threads.insert(this);
}

TThread::~TThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_threads.erase(this);
}

void TThread::Start() {
  std::thread([this] { Run(); }).detach();
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    ReportThreadError(std::current_exception());
  }
  const bool freeIt = FreeOnTerminate;
  {
    // Woken under the lock: WaitFor cannot return, and its caller free the
    // object, before the wake-up is done.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.store(true);
    if (Pause) Pause(this, Point::Finished);
    cv_.notify_all();
  }
  if (freeIt) delete this;
}

void TThread::Terminate() {
  // Woken under the lock: a self-deleting thread cannot leave its sleep, end
  // and free the object before the wake-up is done.
  std::lock_guard<std::mutex> lock(mutex_);
  terminated_.store(true);
  if (Pause) Pause(this, Point::Terminated);
  cv_.notify_all();
}

void TThread::WaitFor() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return finished_.load(); });
}

bool TThread::SleepFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return terminated_.load(); });
}

bool TThread::Synchronize(const std::function<void()>& fn) {
  if (QCoreApplication::instance() && Application::OnWindowThread()) {
    RunShowingErrors(fn);
    return true;
  }
  if (!g_invoker) return false;
  auto call = std::make_shared<Call>();
  call->fn = fn;
  if (Pause) Pause(this, Point::Registering);
  {
    // Tested under the lock that ShutdownAll sets it under: a call is either
    // refused here or registered in time to be dropped.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_shuttingDown) return false;
    if (g_pending.size() > 64)
      g_pending.erase(
          std::remove_if(g_pending.begin(), g_pending.end(), [](const std::weak_ptr<Call>& w) { return w.expired(); }),
          g_pending.end());
    g_pending.push_back(call);
  }
  PostToWindowThread(g_invoker, new CallEvent(call));
  std::unique_lock<std::mutex> lock(call->m);
  call->cv.wait(lock, [&] { return call->done || call->dropped; });
  return call->done;
}

void TThread::ShutdownAll() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_shuttingDown = true;
    for (TThread* t : g_threads) t->Terminate();
  }
  DropPending();
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_threads.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the threads reported while they ended.
  ShowThreadErrors();
}

}  // namespace platform
