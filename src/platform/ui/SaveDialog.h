#pragma once
// The save dialog: proposes a file name and returns the one chosen.

#include <functional>
#include <string>

namespace platform {

struct SaveDialogOptions {
  std::string Title;
  std::string FileName;
  std::string DefaultExt;
  // Description and pattern, as "Text file (*.txt)" and "*.TXT".
  std::string FilterDescription;
  std::string FilterPattern;
};

// False when cancelled (or when there is no display and no chooser).
bool ExecuteSaveDialog(const SaveDialogOptions& options, std::string& chosen);

// Tests answer the dialog themselves: the chooser gets the options and
// returns false to cancel.
using SaveDialogChooser = std::function<bool(const SaveDialogOptions&, std::string& chosen)>;
void SetSaveDialogChooser(SaveDialogChooser chooser);

}  // namespace platform
