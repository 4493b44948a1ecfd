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

}  // namespace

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
