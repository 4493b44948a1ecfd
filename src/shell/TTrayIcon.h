#pragma once
// The notification-area icon of the main window. Mouse actions on the icon
// reach the window as CallbackMessage with the mouse event in LParam.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/app/Messages.h"

class QSystemTrayIcon;

class TTrayIcon {
 public:
  explicit TTrayIcon(platform::TMessageTarget* window);
  ~TTrayIcon();

  // Adds the icon with the tip (the stored Tip when empty) unless it is shown.
  void Show(const std::string& tip);
  void Hide();
  // Stores the tip and sends it to the icon, shown or not.
  void SetTip(const std::string& tip);

  uint32_t CallbackMessage = 0;
  platform::TMessageTarget* Wnd = nullptr;
  bool Visible = false;
  std::string Tip;

  // The tip as last sent to the system (at most 63 characters).
  std::string SentTip() const { return sentTip_; }
  static constexpr size_t kMaxTip = 63;

 private:
  void Send(const std::string& tip);
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::string sentTip_;
};
