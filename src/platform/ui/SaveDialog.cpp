#include "platform/ui/SaveDialog.h"

#include <QFileDialog>

#include "platform/app/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtText.h"

namespace platform {

namespace {
SaveDialogChooser g_chooser;
}

void SetSaveDialogChooser(SaveDialogChooser chooser) { g_chooser = std::move(chooser); }

bool ExecuteSaveDialog(const SaveDialogOptions& options, std::string& chosen) {
  CloseDeferral busy;
  if (g_chooser) {
    SaveDialogChooser c = g_chooser;
    return c(options, chosen);
  }
  if (!HasDisplay()) return false;
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setWindowTitle(ToQString(options.Title));
  dialog.setDefaultSuffix(ToQString(options.DefaultExt));
  dialog.setNameFilter(ToQString(options.FilterDescription + " (" + options.FilterPattern + ")"));
  dialog.selectFile(ToQString(options.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = FromQString(dialog.selectedFiles().first());
  return true;
}

}  // namespace platform
