#include "shell/TTrayIcon.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <string_view>

#include "platform/ui/QtText.h"
#include "platform/ui/SystemTray.h"

using namespace platform;

TTrayIcon::TTrayIcon(TMessageTarget* window)
    : CallbackMessage(RegisterWindowMessage("IconNotify")), Wnd(window), icon_(std::make_unique<QSystemTrayIcon>()) {
  ReportsDoubleClicks = TrayReportsDoubleClicks();
  icon_->setIcon(QGuiApplication::windowIcon());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  intptr_t event = WM_MOUSEMOVE;
  switch (reason) {
    case QSystemTrayIcon::DoubleClick: event = WM_LBUTTONDBLCLK; break;
    case QSystemTrayIcon::Trigger: event = ReportsDoubleClicks ? WM_LBUTTONUP : WM_LBUTTONDBLCLK; break;
    case QSystemTrayIcon::Context: event = WM_RBUTTONUP; break;
    case QSystemTrayIcon::MiddleClick: event = WM_MBUTTONUP; break;
    case QSystemTrayIcon::Unknown: break;
  }
  if (Wnd) SendMessage(Wnd, CallbackMessage, 0, event);
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::Send(const std::string& tip) {
  // A status line comes for every listed entry: the same tip is not sent to
  // the desktop again.
  const std::string_view shown = std::string_view(tip).substr(0, kMaxTip);
  if (sent_ && shown == sentTip_) return;
  sentTip_ = shown;
  sent_ = true;
  icon_->setToolTip(ToQString(sentTip_));
}

void TTrayIcon::Show(const std::string& tip) {
  if (Visible) return;
  Send(tip.empty() ? Tip : tip);
  icon_->show();
  Visible = true;
}

void TTrayIcon::Hide() {
  if (!Visible) return;
  icon_->hide();
  Visible = false;
}

void TTrayIcon::SetTip(const std::string& tip) {
  Tip = tip;
  Send(tip);
}
