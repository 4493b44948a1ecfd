// The dial-up dialog over stand-in Internet libraries, the registry value it
// reads, and the shipped NetworkManager module against a scripted nmcli.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "collection/TfrmNetConnection.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/registry/Registry.h"
#include "platform/ui/QtText.h"
#include "support/TestSupport.h"

using platform::inet::SetModuleForTesting;
using platform::inet::TInternetLibrary;
using tidewell_test::TempDir;
using tidewell_test::TestClock;

namespace {

// Sets environment variables and puts the old values back at the end.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::vector<std::string> LinesOf(const std::string& path) {
  std::string data;
  platform::ReadFileBytes(path, data);
  std::vector<std::string> lines;
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Stub(const std::string& variant) {
  return std::string(TIDEWELL_INET_STUB_DIR) + "/libtidewell-inet-stub" + variant + ".so";
}

std::string Text(const QLabel* l) { return platform::FromQString(l->text()); }

// A user's configuration directory and a stand-in library that logs its calls.
class NetConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("XDG_CONFIG_HOME", dir_.Path());
    env_.Set("TIDEWELL_STUB_INET_LOG", dir_.File("calls"));
    for (const char* n : {"TIDEWELL_STUB_INET_ONLINE", "TIDEWELL_STUB_INET_FLAGS", "TIDEWELL_STUB_INET_DIAL",
                          "TIDEWELL_STUB_INET_HANDLE"})
      env_.Set(n, std::nullopt);
    SetModuleForTesting(Stub(""));
  }
  void TearDown() override { SetModuleForTesting(""); }

  void WriteRegistry(const std::string& content) {
    std::filesystem::create_directories(dir_.File("tidewell"));
    ASSERT_TRUE(platform::WriteFileBytes(dir_.File("tidewell/registry.ini"), content));
  }
  void SetProfile(const std::string& name) { WriteRegistry("[RemoteAccess]\nInternetProfile=" + name + "\n"); }
  std::vector<std::string> Calls() { return LinesOf(dir_.File("calls")); }
  void Online(uint32_t flags) {
    env_.Set("TIDEWELL_STUB_INET_ONLINE", "1");
    env_.Set("TIDEWELL_STUB_INET_FLAGS", std::to_string(flags));
  }
  // Dials with the stand-in's default handle 7 and checks the result.
  void DialOk(TfrmNetConnection& dlg) {
    uint32_t connection = 0;
    ASSERT_EQ(dlg.Dial(connection), 1);
    ASSERT_EQ(connection, 7u);
  }

  TempDir dir_;
  ScopedEnv env_;
  // The 5-second wait after a dial runs on this clock.
  TestClock clock_{45000.5};
};

struct QuestionCase {
  const char* registry;  // nullptr: no registry file
  const char* question;
};

TEST_F(NetConnection, ConstructionReadsTheProfileIntoTheQuestion) {
  const QuestionCase cases[] = {
      {nullptr, "Do you want to disconnect ?"},
      {"[RemoteAccess]\nInternetProfile=Office ISDN\n", "Do you want to disconnect with Office ISDN ?"},
      {"[RemoteAccess]\nInternetProfile=\n", "Do you want to disconnect ?"},
      {"[RemoteAccess]\nOther=Office\n", "Do you want to disconnect ?"},
      {"[Other]\nInternetProfile=Office\n", "Do you want to disconnect ?"},
      // An unquoted comma makes a list, which is not a text; quoted it is one.
      {"[RemoteAccess]\nInternetProfile=Office, 2nd floor\n", "Do you want to disconnect ?"},
      {"[RemoteAccess]\nInternetProfile=\"Office, 2nd floor\"\n", "Do you want to disconnect with Office, 2nd floor ?"},
      {"[RemoteAccess]\nInternetProfile=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "Do you want to disconnect ?"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.File("tidewell"));
    if (c.registry) WriteRegistry(c.registry);
    TfrmNetConnection dlg(nullptr);
    EXPECT_EQ(Text(dlg.lblDisconQuestion), c.question) << (c.registry ? c.registry : "no file");
  }
  // Reading created nothing.
  std::filesystem::remove_all(dir_.File("tidewell"));
  TfrmNetConnection dlg(nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("tidewell")));

  EXPECT_EQ(platform::FromQString(dlg.windowTitle()), "Disconnect automatically");
  EXPECT_EQ(platform::FromQString(dlg.btbtnOK->text()), "Keep connection");
  EXPECT_EQ(platform::FromQString(dlg.btbtnCancel->text()), "Disconnect now");
  EXPECT_EQ(platform::FromQString(dlg.chkbxAutoDisCon->text()), "Disconnect automatically after 5 seconds");
  EXPECT_EQ(dlg.ProfileName, "");
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.chkbxAutoDisCon->isChecked());
  EXPECT_FALSE(dlg.AutoDisconnect);
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(dlg.DisConTimer.Interval(), 5000);
  EXPECT_EQ(dlg.Connection, 0u);
  EXPECT_EQ(dlg.size(), QSize(348, 119));
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(Calls().empty());
}

TEST(Registry, FileFollowsTheBaseDirectoryRules) {
  TempDir home;
  ScopedEnv env;
  env.Set("HOME", home.Path());
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::RegistryFileName(), home.Path() + "/.config/tidewell/registry.ini");
  env.Set("XDG_CONFIG_HOME", "relative/dir");  // ignored
  EXPECT_EQ(platform::RegistryFileName(), home.Path() + "/.config/tidewell/registry.ini");
  env.Set("XDG_CONFIG_HOME", home.File("cfg"));
  EXPECT_EQ(platform::RegistryFileName(), home.File("cfg") + "/tidewell/registry.ini");

  std::filesystem::create_directories(home.File("cfg/tidewell"));
  platform::WriteFileBytes(home.File("cfg/tidewell/registry.ini"), "[Software\\Tidewell]\nName=x y\n");
  std::string value = "old";
  EXPECT_FALSE(platform::ReadRegistryText("RemoteAccess", "InternetProfile", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(platform::ReadRegistryText("Software\\Tidewell", "Name", value));
  EXPECT_EQ(value, "x y");
}

TEST_F(NetConnection, ConnectedSystemIsNeverDialled) {
  Online(INET_CONNECTION_LAN | INET_CONNECTION_PROXY);
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  EXPECT_TRUE(dlg.DisConTimer.Enabled());

  uint32_t connection = 99;
  EXPECT_EQ(dlg.Dial(connection), 0);
  EXPECT_EQ(connection, 0u);
  EXPECT_EQ(dlg.Connection, 0u);
  uint32_t flags = 0;
  EXPECT_TRUE(dlg.IsConnected(flags));
  EXPECT_EQ(flags, INET_CONNECTION_LAN | INET_CONNECTION_PROXY);
  EXPECT_TRUE(dlg.IsOnline);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"state 0", "state 0"}));

  // Nothing was dialled, so there is nothing to ask.
  dlg.AskDisconnect();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());

  // Flags that come with a "no connection" answer are not passed on.
  env_.Set("TIDEWELL_STUB_INET_ONLINE", "0");
  EXPECT_FALSE(dlg.IsConnected(flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_FALSE(dlg.IsOnline);
}

TEST_F(NetConnection, SuccessfulDialRecordsTheHandleAndWaits) {
  SetProfile("Office ISDN");
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(false);
  // The entry is read again for the dial; the question keeps the first name.
  SetProfile("Home modem");
  env_.Set("TIDEWELL_STUB_INET_HANDLE", "42");
  const int64_t before = clock_.WallSeconds();

  uint32_t connection = 0;
  EXPECT_EQ(dlg.Dial(connection), 1);
  EXPECT_EQ(connection, 42u);
  EXPECT_EQ(dlg.Connection, 42u);
  EXPECT_FALSE(dlg.Dialing);
  EXPECT_GE(clock_.WallSeconds() - before, 5);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"state 0", "dial 1 0 window [Home modem]"}));
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(Text(dlg.lblDisconQuestion), "Do you want to disconnect with Office ISDN ?");

  // The line is up now: a second attempt does not dial again.
  EXPECT_EQ(dlg.Dial(connection), 0);
  EXPECT_EQ(connection, 0u);
  EXPECT_EQ(dlg.Connection, 42u);

  dlg.AskDisconnect();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());  // AutoDisconnect is off

  // A new attempt forgets the connection without hanging it up.
  dlg.ResetQuestion(false);
  EXPECT_EQ(dlg.Connection, 0u);
  EXPECT_EQ(Calls().size(), 3u);
}

struct FailedDialCase {
  const char* variant;
  const char* dialResult;
  std::vector<std::string> calls;
};

TEST_F(NetConnection, FailedDialReportsTwoAndRecordsNothing) {
  const FailedDialCase cases[] = {
      {"", "633", {"state 0", "dial 1 0 window []"}},
      {"-nodial", "0", {"state 0"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.File("calls"));
    SetModuleForTesting(Stub(c.variant));
    env_.Set("TIDEWELL_STUB_INET_DIAL", c.dialResult);
    TfrmNetConnection dlg(nullptr);
    uint32_t connection = 5;
    EXPECT_EQ(dlg.Dial(connection), 2) << c.variant;
    EXPECT_EQ(connection, 0u);
    EXPECT_EQ(dlg.Connection, 0u);
    EXPECT_FALSE(dlg.Dialing);
    EXPECT_EQ(Calls(), c.calls) << c.variant;
    dlg.AskDisconnect();
    EXPECT_FALSE(dlg.isVisible());
  }
}

TEST_F(NetConnection, AutoDisconnectHangsUpFiveSecondsAfterTheQuestion) {
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  EXPECT_TRUE(dlg.AutoDisconnect);
  EXPECT_TRUE(dlg.chkbxAutoDisCon->isChecked());
  EXPECT_TRUE(dlg.DisConTimer.Enabled());
  DialOk(dlg);

  dlg.AskDisconnect();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(dlg.DisConTimer.Interval(), 5000);

  // Unticking changes the choice for the next time, not the running timer.
  dlg.chkbxAutoDisCon->click();
  EXPECT_FALSE(dlg.AutoDisconnect);
  EXPECT_TRUE(dlg.DisConTimer.Enabled());

  dlg.DisConTimer.Fire();
  EXPECT_EQ(Calls().back(), "hangup 7 0");
  EXPECT_EQ(dlg.Connection, 0u);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());

  dlg.ResetQuestion(dlg.AutoDisconnect);
  EXPECT_FALSE(dlg.chkbxAutoDisCon->isChecked());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
}

TEST_F(NetConnection, TickDuringTheDialWaitKeepsTheNewLine) {
  // The timer armed at the start of the attempt ticks inside the wait after
  // the dial; a nested dial meanwhile is refused.
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  int nested = -1;
  bool deferred = false;
  QTimer::singleShot(0, [&] {
    deferred = platform::CloseDeferral::Active();
    dlg.DisConTimer.Fire();
    env_.Set("TIDEWELL_STUB_INET_ONLINE", "0");
    uint32_t c = 0;
    nested = dlg.Dial(c);
  });
  DialOk(dlg);
  EXPECT_TRUE(deferred);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(dlg.Connection, 7u);
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"state 0", "dial 1 0 window []", "state 0"}));
  EXPECT_FALSE(platform::CloseDeferral::Active());

  // The question then arms it again and its tick hangs up.
  dlg.AskDisconnect();
  dlg.DisConTimer.Fire();
  EXPECT_EQ(Calls().back(), "hangup 7 0");
}

TEST_F(NetConnection, KeepConnectionAndDisconnectNow) {
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  DialOk(dlg);
  dlg.AskDisconnect();

  dlg.btbtnOK->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(dlg.Connection, 7u);
  EXPECT_EQ(Calls().size(), 2u);  // no hang-up

  dlg.AskDisconnect();
  EXPECT_TRUE(dlg.isVisible());
  dlg.btbtnCancel->click();
  EXPECT_EQ(Calls().back(), "hangup 7 0");
  EXPECT_EQ(dlg.Connection, 0u);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
}

TEST_F(NetConnection, ClosingByTheFrameOnlyHides) {
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  DialOk(dlg);
  dlg.AskDisconnect();
  EXPECT_TRUE(dlg.close());
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(dlg.Connection, 7u);
  dlg.DisConTimer.Fire();
  EXPECT_EQ(Calls().back(), "hangup 7 0");
  EXPECT_EQ(dlg.Connection, 0u);
}

TEST_F(NetConnection, LibraryGoneAfterStartReportsLan) {
  const std::string copy = dir_.File("libinet-copy.so");
  std::filesystem::copy_file(Stub(""), copy);
  SetModuleForTesting(copy);
  TfrmNetConnection dlg(nullptr);
  dlg.ResetQuestion(true);
  DialOk(dlg);
  dlg.AskDisconnect();
  ASSERT_TRUE(std::filesystem::remove(copy));
  const size_t calls = Calls().size();

  uint32_t flags = 0;
  EXPECT_TRUE(dlg.IsConnected(flags));
  EXPECT_EQ(flags, INET_CONNECTION_LAN);
  uint32_t connection = 3;
  EXPECT_EQ(dlg.Dial(connection), 0);
  EXPECT_EQ(connection, 0u);
  // The hang-up cannot be made: the connection stays recorded and asked about.
  dlg.DisConTimer.Fire();
  dlg.btbtnCancel->click();
  EXPECT_EQ(dlg.Connection, 7u);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.DisConTimer.Enabled());
  EXPECT_EQ(Calls().size(), calls);

  // Built without the library, the dialog keeps the form's own captions.
  TfrmNetConnection bare(nullptr);
  EXPECT_EQ(platform::FromQString(bare.btbtnOK->text()), "btbtnOK");
  EXPECT_EQ(Text(bare.lblDisconQuestion), "lblDisconQuestion");
}

struct ProbeCase {
  std::string module;
  bool offersAll;
};

TEST_F(NetConnection, MissingFunctions) {
  const ProbeCase cases[] = {
      {Stub(""), true},
      {Stub("-nostate"), false},
      {Stub("-nodial"), false},
      {Stub("-nohangup"), false},
      {dir_.File("no-such-module.so"), false},
  };
  for (const auto& c : cases) {
    SetModuleForTesting(c.module);
    EXPECT_EQ(platform::inet::LibraryOffersAllFunctions(), c.offersAll) << c.module;
  }

  SetModuleForTesting(Stub("-nostate"));
  TfrmNetConnection noState(nullptr);
  uint32_t flags = 9;
  EXPECT_FALSE(noState.IsConnected(flags));
  EXPECT_EQ(flags, 0u);

  // Without InternetHangUp the connection is forgotten and the dialog hidden.
  SetModuleForTesting(Stub("-nohangup"));
  TfrmNetConnection noHangUp(nullptr);
  noHangUp.ResetQuestion(false);
  DialOk(noHangUp);
  noHangUp.AskDisconnect();
  noHangUp.btbtnCancel->click();
  EXPECT_EQ(noHangUp.Connection, 0u);
  EXPECT_FALSE(noHangUp.isVisible());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"state 0", "dial 1 0 window []"}));
}

TEST_F(NetConnection, OwnerDeletesTheDialog) {
  auto* owner = new QWidget;
  frmNetConnection = new TfrmNetConnection(owner);
  QPointer<TfrmNetConnection> dlg(frmNetConnection);
  delete owner;
  EXPECT_TRUE(dlg.isNull());
  EXPECT_EQ(frmNetConnection, nullptr);
}

#ifdef TIDEWELL_INET_NM_MODULE

// The shipped module with a scripted nmcli first on PATH. The script records
// each call's arguments (one <...> per argument) and answers from files:
// <kind>.out (output), <kind>.rc (exit status), <kind>.sleep (hang).
const char kFakeNmcli[] = R"(#!/bin/sh
d=$(dirname "$0")
for a in "$@"; do printf '<%s>' "$a"; done >> "$d/calls"
echo >> "$d/calls"
printf '%s' "$LC_ALL" > "$d/locale"
case "$*" in
  *TYPE,STATE*) f=state ;;
  *ACTIVE-PATH,NAME*) f=active ;;
  "connection up "*) f=up ;;
  "connection down "*) f=down ;;
  *) f=other ;;
esac
if [ -f "$d/$f.sleep" ]; then echo $$ > "$d/pid"; exec sleep 60; fi
[ -f "$d/$f.out" ] && cat "$d/$f.out"
exit $(cat "$d/$f.rc" 2>/dev/null || echo 0)
)";

// Exit codes of a child that could not set its namespace up.
constexpr int kNoNamespace = 120;
constexpr int kSetupFailed = 121;

bool WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Runs an ip command (words split at blanks, no shell) and waits for it.
bool RunIp(const std::string& command) {
  std::string ip = "/usr/sbin/ip";
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) ip = p;
  std::vector<std::string> words{ip};
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, ip.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs fn in a child process with a network namespace of its own (made
// inside a user namespace of its own, so that no privilege is needed), set
// up with the ip commands; returns fn's result (0 to 119) or kNoNamespace or
// kSetupFailed.
int InNetworkNamespace(const std::vector<std::string>& ipCommands, const std::function<int()>& fn) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
    // Root of the new user namespace, so that ip keeps its rights.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      ::_exit(kSetupFailed);
    for (const auto& c : ipCommands)
      if (!RunIp(c)) ::_exit(kSetupFailed);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kSetupFailed;
  return WEXITSTATUS(status);
}

// Two ends of a virtual cable, both up: the host has a network device and the
// link-local routes that come with it, but no route off the host.
const std::vector<std::string> kCable = {
    "link set lo up", "link add v0 type veth peer name v1", "link set v0 up",
    "link set v1 up", "-6 route replace fe80::/64 dev v0",  "route add 169.254.0.0/16 dev v0"};

std::vector<std::string> CableAnd(std::initializer_list<std::string> more) {
  std::vector<std::string> commands = kCable;
  commands.insert(commands.end(), more);
  return commands;
}

class NmModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::WriteFileBytes(bin_.File("nmcli"), kFakeNmcli));
    ::chmod(bin_.File("nmcli").c_str(), 0755);
    env_.Set("PATH", bin_.Path() + ":/usr/bin:/bin");
    env_.Set("XDG_CONFIG_HOME", bin_.Path());
    SetModuleForTesting(TIDEWELL_INET_NM_MODULE);
  }
  void TearDown() override { SetModuleForTesting(""); }

  void Answer(const std::string& kind, const std::string& output, int rc = 0) {
    platform::WriteFileBytes(bin_.File(kind + ".out"), output);
    platform::WriteFileBytes(bin_.File(kind + ".rc"), std::to_string(rc));
  }
  std::vector<std::string> Calls() { return LinesOf(bin_.File("calls")); }
  void ClearCalls() { std::filesystem::remove(bin_.File("calls")); }

  int State(uint32_t& flags) {
    TInternetLibrary lib;
    return lib.GetConnectedState()(&flags, 0);
  }
  // The state as seen on a host whose routes the ip commands made; false
  // when the namespace could not be made.
  bool StateWithRoutes(const std::vector<std::string>& ipCommands, int& connected, uint32_t& flags) {
    // The kinds in bits 0 to 3 of the exit status, the two reasons in 4 and 5.
    const int rc = InNetworkNamespace(ipCommands, [this] {
      uint32_t f = 77;
      const int c = State(f);
      if (c < 0 || c > 1 || (f & ~(15u | INET_DIALER_NOT_INSTALLED | INET_DIALER_NOT_ANSWERING))) return 100;
      return c * 64 + static_cast<int>((f & 15) | (f >> 4 & 48));
    });
    EXPECT_NE(rc, kSetupFailed);
    if (rc >= 100) return false;
    connected = rc / 64;
    flags = static_cast<uint32_t>((rc & 15) | (rc & 48) << 4);
    return true;
  }
  uint32_t Dial(const char* name, uint32_t& handle) {
    TInternetLibrary lib;
    return lib.Dial()(nullptr, name, INET_DIAL_FORCE_ONLINE, &handle, 0);
  }
  uint32_t HangUp(uint32_t handle) {
    TInternetLibrary lib;
    return lib.HangUp()(handle, 0);
  }

  TempDir bin_;
  ScopedEnv env_;
};

TEST_F(NmModule, WithoutNetworkManagerReportsLan) {
  TempDir empty;
  env_.Set("PATH", empty.Path());
  ASSERT_TRUE(platform::inet::LibraryOffersAllFunctions());
  uint32_t flags = 0;
  EXPECT_EQ(State(flags), 1);
  EXPECT_EQ(flags, INET_CONNECTION_LAN | INET_DIALER_NOT_INSTALLED);
  EXPECT_EQ(platform::inet::DialingUnavailable(flags), "NetworkManager's nmcli is not installed");
  uint32_t handle = 5;
  EXPECT_NE(Dial("Office", handle), 0u);
  EXPECT_EQ(handle, 0u);

  // So the dialog never dials.
  TfrmNetConnection dlg(nullptr);
  uint32_t connection = 0;
  EXPECT_EQ(dlg.Dial(connection), 0);

  // NetworkManager installed but not running (nmcli exits with 8).
  env_.Set("PATH", bin_.Path() + ":/usr/bin:/bin");
  Answer("state", "", 8);
  EXPECT_EQ(State(flags), 1);
  EXPECT_EQ(flags, INET_CONNECTION_LAN | INET_DIALER_NOT_ANSWERING);
  EXPECT_EQ(platform::inet::DialingUnavailable(flags), "NetworkManager does not answer");
  // An nmcli that cannot be run.
  Answer("state", "", 126);
  EXPECT_EQ(State(flags), 1);
  EXPECT_EQ(flags, INET_CONNECTION_LAN | INET_DIALER_NOT_INSTALLED);
}

struct StateCase {
  const char* output;
  int rc;
  int connected;
  uint32_t flags;
};

// On a host without any route: only NetworkManager's answer counts.
TEST_F(NmModule, StateFromTheActiveConnections) {
  const StateCase cases[] = {
      {"802-3-ethernet:activated\n", 0, 1, INET_CONNECTION_LAN},
      {"loopback:activated\n802-11-wireless:activated\n", 0, 1, INET_CONNECTION_LAN},
      {"gsm:activated\n", 0, 1, INET_CONNECTION_MODEM},
      {"gsm:activating\n", 0, 0, INET_CONNECTION_MODEM_BUSY},
      {"ethernet:activated\nbluetooth:activating\ncdma:activated", 0, 1,
       INET_CONNECTION_LAN | INET_CONNECTION_MODEM | INET_CONNECTION_MODEM_BUSY},
      {"802-3-ethernet:activating\nloopback:activated\nvpn:activated\n", 0, 0, 0},
      {"", 0, 0, 0},
      {"802-3-ethernet:activated\n", 1, 1, INET_CONNECTION_LAN | INET_DIALER_NOT_ANSWERING},  // no usable answer
  };
  for (const auto& c : cases) {
    Answer("state", c.output, c.rc);
    int connected = -1;
    uint32_t flags = 77;
    if (!StateWithRoutes({}, connected, flags)) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(connected, c.connected) << c.output;
    EXPECT_EQ(flags, c.flags) << c.output;
  }
  EXPECT_EQ(Calls().front(), "<-t><-e><yes><-f><TYPE,STATE><connection><show><--active>");
  std::string locale;
  platform::ReadFileBytes(bin_.File("locale"), locale);
  EXPECT_EQ(locale, "C");
}

// NetworkManager runs but the network is another's (ifupdown,
// systemd-networkd, a container's): a working route is a LAN connection.
TEST_F(NmModule, AWorkingRouteIsALanConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    const char* nmcli;
    int connected;
    uint32_t flags;
  };
  const Case cases[] = {
      {"no route", {}, "", 0, 0},
      {"loopback and link-local routes only", kCable, "loopback:activated\n", 0, 0},
      {"a route to the local network", CableAnd({"addr add 10.9.0.1/24 dev v0"}), "", 1, INET_CONNECTION_LAN},
      {"a default route only", CableAnd({"route add default dev v0"}), "", 1, INET_CONNECTION_LAN},
      {"IPv6 only", CableAnd({"-6 addr add fd01::1/64 dev v0 nodad"}), "", 1, INET_CONNECTION_LAN},
      {"a default IPv6 route only", CableAnd({"-6 route add default dev v0"}), "", 1, INET_CONNECTION_LAN},
      {"a modem being brought up beside the route", CableAnd({"route add default dev v0"}), "gsm:activating\n", 1,
       INET_CONNECTION_LAN | INET_CONNECTION_MODEM_BUSY},
      {"an active modem with its route", CableAnd({"route add default dev v0"}), "gsm:activated\n", 1,
       INET_CONNECTION_MODEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer("state", c.nmcli);
    int connected = -1;
    uint32_t flags = 77;
    if (!StateWithRoutes(c.routes, connected, flags)) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(connected, c.connected);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(NmModule, DialAndHangUpPassTheNameAsOneArgument) {
  const char* name = "Office \"ISDN\" $(touch hacked); up";
  Answer("up",
         "Connection successfully activated (D-Bus active path: "
         "/org/freedesktop/NetworkManager/ActiveConnection/12)\n");
  uint32_t handle = 0;
  EXPECT_EQ(Dial(name, handle), 0u);
  EXPECT_EQ(handle, 12u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{std::string("<connection><up><id><") + name + ">"}));
  EXPECT_FALSE(std::filesystem::exists(bin_.File("hacked")));
  EXPECT_FALSE(std::filesystem::exists("hacked"));

  ClearCalls();
  EXPECT_EQ(HangUp(12), 0u);
  EXPECT_EQ(
      Calls(),
      (std::vector<std::string>{"<connection><down><apath></org/freedesktop/NetworkManager/ActiveConnection/12>"}));

  // An nmcli that does not name the active connection: it is looked up.
  ClearCalls();
  Answer("up", "done\n");
  Answer("active",
         "/org/freedesktop/NetworkManager/ActiveConnection/5:Other\n"
         "/org/freedesktop/NetworkManager/ActiveConnection/9:Office\\:ISDN\n");
  EXPECT_EQ(Dial("Office:ISDN", handle), 0u);
  EXPECT_EQ(handle, 9u);
  EXPECT_EQ(Calls().back(), "<-t><-e><yes><-f><ACTIVE-PATH,NAME><connection><show><--active>");
}

TEST_F(NmModule, RefusedAndFailedCalls) {
  uint32_t handle = 3;
  for (const char* name : {"", "-h", "--help"}) {
    EXPECT_NE(Dial(name, handle), 0u) << name;
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_NE(HangUp(0), 0u);
  EXPECT_TRUE(Calls().empty());  // nmcli was not run

  Answer("up", "Error: Connection activation failed.\n", 4);
  EXPECT_NE(Dial("Office", handle), 0u);
  EXPECT_EQ(handle, 0u);
  Answer("down", "", 10);
  EXPECT_NE(HangUp(12), 0u);
}

TEST_F(NmModule, NmcliThatHangsIsEnded) {
  platform::WriteFileBytes(bin_.File("state.sleep"), "");
  uint32_t flags = 0;
  EXPECT_EQ(State(flags), 1);
  EXPECT_EQ(flags, INET_CONNECTION_LAN | INET_DIALER_NOT_ANSWERING);
  std::string pid;
  ASSERT_TRUE(platform::ReadFileBytes(bin_.File("pid"), pid));
  EXPECT_EQ(::kill(std::stoi(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

#endif  // TIDEWELL_INET_NM_MODULE

}  // namespace
