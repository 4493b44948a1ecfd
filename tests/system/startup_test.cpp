// Starts and ends of the real program on unusual hosts: named objects that
// cannot be made, a display that does not answer, the lock file that the next
// user needs.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/kernel/NamedObjects.h"
#include "support/ChildProcess.h"
#include "support/Forked.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
const char* const kStartLine = "Communication program started (Ftp) ";

// The program in a /dev/shm of its own, where a directory (or a named pipe,
// or a link) stands under the name of one object; the shell lists what that
// /dev/shm holds afterwards.
TEST(Startup, NamedObjectThatCannotBeMadeEndsTheStartInOrder) {
  if (!PrivateMountsAvailable()) GTEST_SKIP() << "no private mount namespace can be made here";
  struct Case {
    const char* name;
    std::string message;  // the start of the one line on standard error, or "" for none
    const char* make = "mkdir \"$1\"";
  };
  const Case cases[] = {
      {"Reedmoor", "Tidewell: Error creating shared memory Reedmoor ("},
      {"Mailbox-PresToComm", "Tidewell: Error creating shared memory Mailbox-PresToComm ("},
      {"Mailbox-CommToPres", "Tidewell: Error creating shared memory Mailbox-CommToPres ("},
      // A mutex fails silently; the second one fails with the reading
      // mailbox's thread running.
      {"Mailbox-PresToCommSemaphore", ""},
      {"Mailbox-CommToPresSemaphore", ""},
      // Every object needs the lock file; the guard is the first. A pipe
      // there keeps no open waiting.
      {"tidewell-objects.lock", "Tidewell: Error creating shared memory Reedmoor ("},
      {"tidewell-objects.lock", "Tidewell: Error creating shared memory Reedmoor (", "mkfifo \"$1\""},
      {"tidewell-objects.lock", "Tidewell: Error creating shared memory Reedmoor (", "ln -s /dev/null \"$1\""},
  };
  const std::string script =
      "mount -t tmpfs none /dev/shm && (cd /dev/shm && eval \"$2\") || exit 99\n"
      "\"$0\"; rc=$?\n"
      "ls -A /dev/shm\n"
      "exit $rc\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.make);
    TempDir dir;
    Process p({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, ProgramPath(), c.name, c.make}, dir.Path(),
              kHeadless);
    int code = -1;
    ASSERT_TRUE(p.Wait(20000, code));
    EXPECT_EQ(code, 0) << p.Stderr();
    const std::string err = p.Stderr();
    if (c.message.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // Every object made was given up again, the running mailbox's too.
    std::istringstream listed(p.Stdout());
    std::vector<std::string> names;
    for (std::string n; std::getline(listed, n);) names.push_back(n);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {c.name};
    if (std::string(c.name) != "tidewell-objects.lock") want.push_back("tidewell-objects.lock");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
  }
}

bool DisplayServed(int n) {
  if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) return true;
  std::ifstream sockets("/proc/net/unix");
  const std::string abstract = "@/tmp/.X11-unix/X" + std::to_string(n);
  for (std::string line; std::getline(sockets, line);)
    if (line.size() >= abstract.size() && line.compare(line.size() - abstract.size(), abstract.size(), abstract) == 0)
      return true;
  return false;
}

TEST(Startup, DisplayThatDoesNotAnswerFallsBackToNoDisplay) {
  int n = 4242;
  while (DisplayServed(n)) ++n;
  const std::string display = ":" + std::to_string(n);
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(),
                   {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  ChildProcess peer(ToolPath("tidewell-peer"), {"--until", kStartLine, "--timeout", "20"});
  int code = -1;
  ASSERT_TRUE(peer.Wait(25000, &code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();
  // The one line, then the log as headless.
  const std::string notice = "Tidewell: the display " + display + " cannot be opened; running without a display\n";
  const std::string err = tidewell.Stderr();
  EXPECT_EQ(err.substr(0, notice.size()), notice);
  EXPECT_NE(err.find(std::string(" ") + kStartLine + "\n", notice.size()), std::string::npos) << err;
  tidewell.Signal(SIGTERM);
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0);
}

// One run of the program, ended by SIGTERM once it has started.
void RunOnce(const std::function<void()>& whileRunning = {}) {
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(), kHeadless);
  ChildProcess peer(ToolPath("tidewell-peer"), {"--until", kStartLine, "--timeout", "20"});
  int code = -1;
  ASSERT_TRUE(peer.Wait(25000, &code));
  ASSERT_EQ(code, 0) << tidewell.Stderr();
  if (whileRunning) whileRunning();
  tidewell.Signal(SIGTERM);
  ASSERT_TRUE(tidewell.Wait(15000, code));
  ASSERT_EQ(code, 0);
}

TEST(Startup, LockFileStaysOpenToEveryUserAfterARun) {
  // A lock file left private by an earlier version is opened up as well.
  const int fd = ::open(platform::kObjectsLockPath, O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(platform::kObjectsLockPath, 0600), 0);
  RunOnce([] {
    // The named objects themselves stay private.
    for (const char* name : {"Reedmoor", "Mailbox-PresToComm", "Mailbox-CommToPresSemaphore"}) {
      struct stat object {};
      ASSERT_EQ(::stat((std::string("/dev/shm/") + name).c_str(), &object), 0) << name;
      EXPECT_EQ(object.st_mode & 07777, 0600u) << name;
    }
  });
  struct stat st {};
  ASSERT_EQ(::stat(platform::kObjectsLockPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const char* name : {"Reedmoor", "Mailbox-PresToComm", "Mailbox-CommToPresSemaphore"})
    EXPECT_FALSE(std::filesystem::exists(std::string("/dev/shm/") + name)) << name;
}

TEST(Startup, AnotherUserCanLockTheLockFileOnceNoCopyRuns) {
  RunOnce();
  constexpr int kNoOtherUser = 77;
  Forked other([](Forked&) {
    // nobody; in a user namespace that maps one user only there is no other.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return kNoOtherUser;
    const int fd = ::open(platform::kObjectsLockPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 2;
  });
  const int code = other.Join();
  if (code == kNoOtherUser) GTEST_SKIP() << "no second user in this user namespace";
  EXPECT_EQ(code, 0);
}

}  // namespace
