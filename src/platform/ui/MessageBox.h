#pragma once
// Modal message boxes. With a display a real box is shown and its own loop
// keeps the window thread's messages running; without one (headless) the
// text goes to standard error and the call returns at once. Tests install a
// recorder instead.

#include <functional>
#include <string>

namespace platform {

enum class MsgIcon { None, Information, Warning, Error };

void MessageBox(const std::string& text, const std::string& caption, MsgIcon icon = MsgIcon::None);
// The simple box: the application's title as caption, one OK button.
void ShowMessage(const std::string& text);

using MessageBoxRecorder = std::function<void(const std::string& caption, const std::string& text)>;
// Replaces every box by a call of the recorder; an empty recorder removes it.
void SetMessageBoxRecorder(MessageBoxRecorder recorder);

// Whether a real display is in use (not the offscreen or minimal platform).
bool HasDisplay();

}  // namespace platform
