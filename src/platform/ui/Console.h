#pragma once
// Without a display nobody sees the window: the lines of its log go to
// standard error instead, one line each, so that a terminal or a service
// manager's journal holds them. Tests install a recorder.

#include <functional>
#include <string>

namespace platform {

// Without a display: writes the line and a line end to standard error (line
// ends within the line become blanks). With one: nothing.
void ConsoleLine(const std::string& line);

using ConsoleRecorder = std::function<void(const std::string& line)>;
// Replaces the writing by a call of the recorder, display or not; an empty
// recorder removes it.
void SetConsoleRecorder(ConsoleRecorder recorder);

}  // namespace platform
