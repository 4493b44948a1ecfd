#pragma once
// Shared helpers of the tests: temporary directories, the test clock,
// recorded message boxes, running window messages for a while.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/Clock.h"
#include "platform/locale/DateTime.h"

namespace tidewell_test {

// Called once by the test entry.
void InstallProcessDefaults();

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the current directory for the lifetime of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();

 private:
  std::string old_;
};

// Sets an environment variable for the object's lifetime (TZ, LC_ALL, ...);
// the zone data is read again (tzset) on both changes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A clock that stands still until a test moves it; Sleep moves it forward
// instead of sleeping. Installed for the object's lifetime.
class TestClock : public platform::Clock {
 public:
  explicit TestClock(platform::TDateTime now);
  ~TestClock() override;
  platform::TDateTime Now() override;
  int64_t WallSeconds() override;
  void Sleep(int milliseconds) override;
  void Set(platform::TDateTime now);
  void Advance(double seconds);
  int Sleeps() const { return sleeps_; }

 private:
  platform::TDateTime now_;
  int sleeps_ = 0;
};

// Records every message box while it lives.
class MessageBoxLog {
 public:
  MessageBoxLog();
  ~MessageBoxLog();
  struct Box {
    std::string caption, text;
  };
  const std::vector<Box>& Boxes() const { return boxes_; }
  // Text of every box, in order.
  std::vector<std::string> Texts() const;
  void Clear() { boxes_.clear(); }
  // Called after each box is recorded (for example to act while it "shows").
  std::function<void(const Box&)> OnBox;

 private:
  std::vector<Box> boxes_;
};

// Runs window messages until the predicate holds or the real time is up.
bool RunUntil(const std::function<bool()>& done, int timeoutMs);
// Runs window messages for the given real time.
void RunFor(int milliseconds);

// The resident memory of a process (this one for 0) in bytes, as
// /proc/<pid>/status gives it (VmRSS); 0 when it cannot be read.
int64_t ResidentBytes(int pid = 0);
// Under AddressSanitizer or ThreadSanitizer the resident memory is mostly the
// sanitizer's (shadow memory, freed blocks held in quarantine): bounds on it
// hold in the ordinary build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsOurs = false;
#else
constexpr bool kResidentMemoryIsOurs = true;
#endif
// Bytes that this process has allocated with malloc and not freed (all
// arenas and mapped blocks).
int64_t HeapBytesInUse();

}  // namespace tidewell_test
