#pragma once
// Which kind of notification area the desktop offers. Qt shows a tray icon
// through the desktop's StatusNotifierItem host (the D-Bus tray) when a
// StatusNotifierWatcher with a registered host is on the session bus, and in
// an XEmbed tray otherwise. The D-Bus tray reports a click as activation and
// never as a double-click.

#include <string>

namespace platform {

// Whether the bus at the address ("": the session bus) holds a
// StatusNotifierWatcher that reports a registered host.
bool StatusNotifierHostRegistered(const std::string& busAddress = "");

// Whether the desktop offers a notification area for this program's icons.
// Platforms without a desktop: true (there is nothing to show either way).
bool SystemTrayAvailable();

// Whether this program's tray icons report double-clicks (false on a D-Bus
// tray). Platforms without a desktop report no clicks at all: true.
bool TrayReportsDoubleClicks();

}  // namespace platform
