// The real program, started headless in an empty directory.

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/files/Files.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

TEST(Program, RunsHeadlessAndStopsInOrderOnSigterm) {
  TempDir dir;
  Process p({ProgramPath()}, dir.Path(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  ASSERT_TRUE(p.Started());
  RunFor(1500);
  EXPECT_TRUE(p.Running()) << p.Stderr();
  p.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(p.Wait(15000, code));
  EXPECT_EQ(code, 0) << p.Stderr();
  EXPECT_EQ(platform::FileSize(dir.File("tidewell.ini")), 24) << "the settings file is written at the close";
}

}  // namespace
