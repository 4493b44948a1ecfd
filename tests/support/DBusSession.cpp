#include "support/DBusSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tidewell_test {

std::string AwaitLine(const ChildProcess& child, const std::string& prefix, int timeoutMs, size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto lines = child.Texts();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return lines[i];
    if (std::chrono::steady_clock::now() > end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DBusSession::DBusSession() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-bus-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return;
  dir_ = tmpl;
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1",
                                                       "--address=unix:path=" + dir_ + "/bus"});
  if (daemon_->Started()) address_ = AwaitLine(*daemon_, "unix:", 10000);
}

DBusSession::~DBusSession() {
  daemon_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<ChildProcess> DBusSession::StartWatcher(bool hostRegistered) const {
  auto watcher = std::make_unique<ChildProcess>(
      "/usr/bin/python3", std::vector<std::string>{std::string(TIDEWELL_SOURCE_DIR) + "/tests/support/sni_watcher.py",
                                                   "--address", address_, "--host", hostRegistered ? "yes" : "no"});
  if (AwaitLine(*watcher, "READY", 10000).empty()) return nullptr;
  return watcher;
}

}  // namespace tidewell_test
