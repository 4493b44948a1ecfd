#include "platform/ui/MessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/app/Application.h"
#include "platform/ui/QtText.h"

namespace platform {

namespace {
MessageBoxRecorder g_recorder;

}  // namespace

bool HasDisplay() {
  if (!QGuiApplication::instance()) return false;
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

void SetMessageBoxRecorder(MessageBoxRecorder recorder) { g_recorder = std::move(recorder); }

void MessageBox(const std::string& text, const std::string& caption, MsgIcon icon) {
  // The box lets window messages run; a close asked for meanwhile waits.
  CloseDeferral busy;
  if (g_recorder) {
    MessageBoxRecorder r = g_recorder;
    r(caption, text);
    return;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  QMessageBox box;
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  switch (icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::None: break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void ShowMessage(const std::string& text) { MessageBox(text, Application::Title(), MsgIcon::None); }

}  // namespace platform
