#include "platform/ui/Console.h"

#include <QGuiApplication>
#include <cstdio>

#include "platform/ui/MessageBox.h"

namespace platform {

namespace {
ConsoleRecorder g_recorder;

// The platform does not change while the program runs.
bool Headless() {
  static const bool headless = QGuiApplication::instance() && !HasDisplay();
  return headless;
}
}  // namespace

void SetConsoleRecorder(ConsoleRecorder recorder) { g_recorder = std::move(recorder); }

void ConsoleLine(const std::string& line) {
  if (g_recorder) {
    g_recorder(line);
    return;
  }
  if (!Headless()) return;
  // One write per line (standard error is not buffered), so that a line
  // never mixes with another writer's.
  std::string out;
  out.reserve(line.size() + 1);
  for (char c : line) out += c == '\n' || c == '\r' ? ' ' : c;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace platform
