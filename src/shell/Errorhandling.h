#pragma once
#include <string>

// The modal error box: caption "Error", text " " + message + ": (" + detail + ") ".
void ShowError(const std::string& message, const std::string& detail);
// Diagnostic hook; its texts go nowhere.
void Trace(const std::string& text, int level);
