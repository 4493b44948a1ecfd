#include "platform/app/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace platform {

namespace {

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
std::atomic<bool> g_shuttingDown{false};

class Invoker : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kCallEventType) return QObject::event(e);
    std::shared_ptr<Call> c = static_cast<CallEvent*>(e)->call;
    {
      std::lock_guard<std::mutex> lock(c->m);
      if (c->dropped) return true;
    }
    try {
      c->fn();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(c->m);
      c->done = true;
    }
    c->cv.notify_all();
    return true;
  }
};

Invoker* g_invoker = nullptr;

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
  }
  const bool freeIt = FreeOnTerminate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.store(true);
  }
  cv_.notify_all();
  if (freeIt) delete this;
}

void TThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_.store(true);
  }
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
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  if (!g_invoker || g_shuttingDown.load()) return false;
  auto call = std::make_shared<Call>();
  call->fn = fn;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending.size() > 64)
      g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                     [](const std::weak_ptr<Call>& w) { return w.expired(); }),
                      g_pending.end());
    g_pending.push_back(call);
  }
  QCoreApplication::postEvent(g_invoker, new CallEvent(call));
  std::unique_lock<std::mutex> lock(call->m);
  call->cv.wait(lock, [&] { return call->done || call->dropped; });
  return call->done;
}

void TThread::ShutdownAll() {
  g_shuttingDown.store(true);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (TThread* t : g_threads) t->Terminate();
  }
  DropPending();
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_threads.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform
