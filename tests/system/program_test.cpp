// The real program, started headless in an empty directory.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "platform/files/Files.h"
#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

// A closed terminal or a service manager's reload must not look like a crash
// to the peer: each signal ends the program in order, with the stop line and
// the close marker.
TEST(Program, RunsHeadlessAndStopsInOrderOnEachEndingSignal) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Process tidewell({ProgramPath()}, dir.Path(), kHeadless);
    ASSERT_TRUE(tidewell.Started());
    ChildProcess peer(ToolPath("tidewell-peer"), {"--until-close", "--timeout", "40"});
    ASSERT_TRUE(RunUntil([&] { return !peer.Texts().empty(); }, 20000)) << tidewell.Stderr();
    // The writer learns at its next step that the peer took the line; a
    // peer that never took one is not sent the close marker.
    RunFor(1000);
    tidewell.Signal(sig);
    int code = -1;
    ASSERT_TRUE(peer.Wait(20000, &code)) << tidewell.Stderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peer.Texts(), (std::vector<std::string>{"Communication program started (Ftp) ",
                                                      "Communication program stopped", "-- close marker --"}));
    ASSERT_TRUE(tidewell.Wait(15000, code));
    EXPECT_EQ(code, 0) << tidewell.Stderr();
    EXPECT_EQ(platform::FileSize(dir.File("tidewell.ini")), 24) << "the settings file is written at the close";
  }
}

// A standard error whose reader has gone (a journal restarted, a pager
// quit) loses the log's lines; the program goes on.
TEST(Program, GoesOnWhenTheReaderOfItsStandardErrorHasGone) {
  TempDir dir;
  const std::string script =
      "{ \"$0\" 2>&1 >/dev/null & echo $! > pid; wait $!; echo $? > rc; } | true\n"
      "while [ ! -s rc ]; do sleep 0.1; done\n";
  Process shell({"/bin/sh", "-c", script, ProgramPath()}, dir.Path(), kHeadless);
  ChildProcess peer(ToolPath("tidewell-peer"), {"--until-close", "--timeout", "40"});
  ASSERT_TRUE(RunUntil([&] { return !peer.Texts().empty(); }, 20000));
  RunFor(1000);
  std::string pid;
  ASSERT_TRUE(platform::ReadFileBytes(dir.File("pid"), pid));
  ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
  int code = -1;
  ASSERT_TRUE(shell.Wait(20000, code));
  std::string rc;
  ASSERT_TRUE(platform::ReadFileBytes(dir.File("rc"), rc));
  EXPECT_EQ(rc, "0\n");
  ASSERT_TRUE(peer.Wait(20000, &code));
  EXPECT_EQ(peer.Texts(), (std::vector<std::string>{"Communication program started (Ftp) ",
                                                    "Communication program stopped", "-- close marker --"}));
}

// --help and --version print and end at once, before anything is made;
// any other argument is passed over as before.
TEST(Program, HelpAndVersionPrintAndEnd) {
  struct Case {
    const char* argument;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"--help",
       {"usage: tidewell [--help | --version]\n", "tidewell.ini", "tidewell.dbg", "registry.ini",
        "TIDEWELL_DATA_SERVER", "TIDEWELL_FTP_PORT", "XDG_CONFIG_HOME", "SIGHUP"}},
      {"--version", {"tidewell 1.0.0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    Process p({ProgramPath(), c.argument}, dir.Path(), kHeadless);
    int code = -1;
    ASSERT_TRUE(p.Wait(5000, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p.Stderr(), "");
    for (const auto& text : c.shown) EXPECT_NE(p.Stdout().find(text), std::string::npos) << text << p.Stdout();
    EXPECT_FALSE(platform::FileExists(dir.File("tidewell.ini"))) << "no copy ran";
  }
  TempDir dir;
  Process tidewell({ProgramPath(), "-h", "--frobnicate"}, dir.Path(), kHeadless);
  ChildProcess peer(ToolPath("tidewell-peer"), {"--until", "Communication program started", "--timeout", "20"});
  int code = -1;
  ASSERT_TRUE(peer.Wait(25000, &code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();
  tidewell.Signal(SIGTERM);
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0);
}

}  // namespace
