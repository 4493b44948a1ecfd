#pragma once
// TThread: a worker thread that can hand a call to the window thread and
// wait for it (Synchronize).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/app/TObject.h"

namespace platform {

class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a thread of its own.
  void Start();
  // Asks Execute to end; wakes a SleepFor in progress.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Set before Start: the object deletes itself on its own thread once
  // Execute has returned. Nobody else may delete it then.
  bool FreeOnTerminate = false;
  // Waits until Execute has returned (not for self-deleting threads).
  void WaitFor();

  // At the end of the program: asks every running thread to end, releases
  // their waiting calls and waits for them (at most a few seconds).
  static void ShutdownAll();

  // For tests: where a thread may be held up to widen a race. Terminated:
  // Terminate has set the flag and is about to wake the thread; Finished:
  // Execute has returned and WaitFor is about to be woken; Registering: a
  // synchronous call is about to be registered. Null in the program.
  enum class Point { Terminated, Finished, Registering };
  static inline void (*Pause)(TThread* thread, Point point) = nullptr;

 protected:
  // An error that escapes it is handed to the window thread, which shows it
  // (Application::HandleException) when it next processes its messages.
  virtual void Execute() = 0;
  // Runs fn on the window thread, which runs it when it next processes its
  // messages, and waits for it. An error that escapes fn is shown there, as
  // one that escapes a timer's handler, and the call counts as run. Returns
  // false when the call was dropped because the program is ending.
  bool Synchronize(const std::function<void()>& fn);
  // Sleeps, or returns early (false) once Terminate was called.
  bool SleepFor(int milliseconds);

 private:
  void Run();
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace platform
