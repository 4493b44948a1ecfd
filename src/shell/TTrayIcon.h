#pragma once
// The notification-area icon of the main window. Mouse actions on the icon
// reach the window as CallbackMessage with the mouse event in LParam.

#include <QSystemTrayIcon>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/app/Messages.h"

class TTrayIcon {
 public:
  explicit TTrayIcon(platform::TMessageTarget* window);
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // Adds the icon with the tip (the stored Tip when empty) unless it is shown.
  void Show(const std::string& tip);
  void Hide();
  // Stores the tip and sends it to the icon, shown or not.
  void SetTip(const std::string& tip);

  // A mouse action on the icon, as the desktop's tray reports it: sent to
  // Wnd as CallbackMessage with the mouse event. A tray that reports no
  // double-clicks (a StatusNotifierItem host) gives its activation as the
  // double-click.
  void Activated(QSystemTrayIcon::ActivationReason reason);

  uint32_t CallbackMessage = 0;
  // Not owned: the window that owns the icon.
  platform::TMessageTarget* Wnd = nullptr;
  bool Visible = false;
  std::string Tip;
  // Whether the desktop's tray reports double-clicks; decided when the icon
  // is made, as Qt decides which tray to use.
  bool ReportsDoubleClicks = true;

  // The tip as last sent to the system (at most 63 characters).
  std::string SentTip() const { return sentTip_; }
  static constexpr size_t kMaxTip = 63;

 private:
  void Send(const std::string& tip);
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::string sentTip_;
  bool sent_ = false;  // a tip was given to the icon
};
