#pragma once
// A private D-Bus bus (dbus-daemon) for one test, and the stand-in
// StatusNotifierWatcher of sni_watcher.py on it.

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace tidewell_test {

class DBusSession {
 public:
  // Starts the bus; Address() is empty when it did not start.
  DBusSession();
  ~DBusSession();
  DBusSession(const DBusSession&) = delete;
  DBusSession& operator=(const DBusSession&) = delete;
  const std::string& Address() const { return address_; }

  // Starts the watcher on this bus, reporting a registered host or not; null
  // when it did not report READY.
  std::unique_ptr<ChildProcess> StartWatcher(bool hostRegistered) const;

 private:
  std::string dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// Waits until the child printed a line that starts with the prefix; the line,
// or "" after the time.
std::string AwaitLine(const ChildProcess& child, const std::string& prefix, int timeoutMs, size_t from = 0);

}  // namespace tidewell_test
