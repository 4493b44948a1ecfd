#pragma once
// The application object: the window thread's message loop and the display
// of errors that escape an event handler.

#include <exception>
#include <functional>
#include <string>

namespace platform {

class Application {
 public:
  // Creates the application object. Without DISPLAY and WAYLAND_DISPLAY the
  // offscreen platform is selected. SIGPIPE is ignored from here on.
  static void Initialize(int& argc, char** argv);
  static bool Initialized();
  // Runs every pending window message (posted messages, timers, widget
  // events) and returns.
  static void ProcessMessages();
  // Runs the message loop until Terminate; returns at once when Terminate
  // came first.
  static void Run();
  // Ends the message loop (also one that has not started yet).
  static void Terminate();
  static bool Terminated();
  // Whether the caller runs on the window thread (also true before the
  // application object exists).
  static bool OnWindowThread();
  // The display of an error that escaped an event handler: a message box
  // with its text. A silent abort shows nothing.
  static void HandleException(const std::exception& e);
  // "Tidewell": the caption of the simple message boxes.
  static std::string Title();
};

// Reports the operation on standard error and ends the program.
[[noreturn]] void WindowThreadViolation(const char* operation);

// Debug builds end the program when an operation that belongs to the window
// thread (the log, the mailbox queues, the close deferral) runs on another.
inline void RequireWindowThread(const char* operation) {
#ifndef NDEBUG
  if (!Application::OnWindowThread()) WindowThreadViolation(operation);
#else
  (void)operation;
#endif
}

// Work that must unwind before the main window may close (a command being
// run, a connect attempt, a dial, a message box). While one runs, the close
// query refuses the close and asks to be called again with WhenIdle; the
// callback runs (once) as soon as the last running scope has ended.
class CloseDeferral {
 public:
  CloseDeferral();
  ~CloseDeferral();
  CloseDeferral(const CloseDeferral&) = delete;
  CloseDeferral& operator=(const CloseDeferral&) = delete;

  static bool Active();
  static void WhenIdle(std::function<void()> callback);
};

}  // namespace platform
