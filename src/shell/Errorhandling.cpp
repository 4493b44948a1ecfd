#include "shell/Errorhandling.h"

#include "platform/ui/MessageBox.h"

void ShowError(const std::string& message, const std::string& detail) {
  platform::MessageBox(" " + message + ": (" + detail + ") ", "Error", platform::MsgIcon::Error);
}

void Trace(const std::string&, int) {}
