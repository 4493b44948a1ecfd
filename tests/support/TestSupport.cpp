#include "support/TestSupport.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/app/Application.h"
#include "platform/locale/DateTime.h"
#include "platform/ui/Console.h"
#include "platform/ui/MessageBox.h"

namespace tidewell_test {

namespace {
MessageBoxLog* g_boxLog = nullptr;
}

void InstallProcessDefaults() {
  // Boxes that no test records go to standard error, never onto a screen.
  platform::SetMessageBoxRecorder([](const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "[message box] %s: %s\n", caption.c_str(), text.c_str());
  });
  // The log's lines that a headless program writes to standard error would
  // bury the tests' own output.
  platform::SetConsoleRecorder([](const std::string&) {});
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) {
    // Read-only files made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    std::filesystem::remove_all(path_, ec);
  }
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value, 1);
  ::tzset();
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  ::tzset();
}

TestClock::TestClock(platform::TDateTime now) : now_(now) { platform::Clock::Install(this); }
TestClock::~TestClock() { platform::Clock::Install(nullptr); }
platform::TDateTime TestClock::Now() { return now_; }
int64_t TestClock::WallSeconds() { return static_cast<int64_t>(std::floor(platform::DateTimeToUnix(now_) + 1e-6)); }
void TestClock::Sleep(int milliseconds) {
  ++sleeps_;
  Advance(milliseconds / 1000.0);
}
void TestClock::Set(platform::TDateTime now) { now_ = now; }
void TestClock::Advance(double seconds) { now_ += seconds / platform::SecsPerDay; }

MessageBoxLog::MessageBoxLog() {
  g_boxLog = this;
  platform::SetMessageBoxRecorder([](const std::string& caption, const std::string& text) {
    if (!g_boxLog) return;
    g_boxLog->boxes_.push_back({caption, text});
    if (g_boxLog->OnBox) g_boxLog->OnBox(g_boxLog->boxes_.back());
  });
}

MessageBoxLog::~MessageBoxLog() {
  g_boxLog = nullptr;
  InstallProcessDefaults();
}

std::vector<std::string> MessageBoxLog::Texts() const {
  std::vector<std::string> r;
  for (const auto& b : boxes_) r.push_back(b.text);
  return r;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::Application::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RunFor(int milliseconds) {
  RunUntil([] { return false; }, milliseconds);
}

int64_t ResidentBytes(int pid) {
  std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

int64_t HeapBytesInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

}  // namespace tidewell_test
