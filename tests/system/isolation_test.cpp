// A system test and the demo started where a copy of Tidewell runs already:
// each talks only to a copy of its own, and where it cannot have one (no
// namespace can be made) it stops without sending the running copy a line.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
const std::pair<std::string, std::string> kAsInAChroot = {"TIDEWELL_NO_PRIVATE_SHM", "1"};

bool CopyRuns() {
  ChildProcess check(ToolPath("tidewell-peer"), {"--check-free"});
  int code = -1;
  return check.Wait(10000, &code) && code == 3;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BesideARunningCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other side must be able to make a namespace of its own.
    if (!PrivateMountsAvailable()) GTEST_SKIP() << "no private mount namespace can be made here";
    running_ = std::make_unique<Process>(std::vector<std::string>{ProgramPath()}, dir_.Path(), kHeadless);
    ASSERT_TRUE(RunUntil(CopyRuns, 15000)) << running_->Stderr();
  }

  // The running copy still runs and has answered nothing: its start line, then
  // what the EXIT sent here brings.
  void ExpectTheRunningCopyUntouched() {
    int code = -1;
    if (!running_->Running()) {
      running_->Wait(1000, code);
      FAIL() << "the running copy was stopped (exit " << code << "): " << running_->Stderr();
    }
    ChildProcess peer(ToolPath("tidewell-peer"), {"--send", "EXIT", "--timeout", "30"});
    ASSERT_TRUE(peer.Wait(40000, &code));
    EXPECT_EQ(peer.Texts(), (std::vector<std::string>{"Communication program started (Ftp) ",
                                                      "Communication program stopped", "-- close marker --"}));
    ASSERT_TRUE(running_->Wait(15000, code));
  }

  TempDir dir_;
  std::unique_ptr<Process> running_;
};

TEST_F(BesideARunningCopy, ASystemTestTalksToItsOwnCopy) {
  const std::vector<std::string> test = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=Link.CommandsInAndStatusLinesOut"};
  Process own(test, dir_.Path());
  int code = -1;
  ASSERT_TRUE(own.Wait(120000, code));
  EXPECT_EQ(code, 0) << own.Stdout() << own.Stderr();

  Process refused(test, dir_.Path(), {kAsInAChroot});
  ASSERT_TRUE(refused.Wait(60000, code));
  EXPECT_NE(code, 0);
  EXPECT_TRUE(Contains(refused.Stderr(), "not run: ")) << refused.Stderr();
  EXPECT_TRUE(Contains(refused.Stderr(), "a copy of Tidewell runs here")) << refused.Stderr();
  ExpectTheRunningCopyUntouched();
}

TEST_F(BesideARunningCopy, TheDemoRunsItsOwnCopy) {
  const std::vector<std::string> demo = {std::string(TIDEWELL_SOURCE_DIR) + "/scripts/demo"};
  const std::pair<std::string, std::string> built[] = {{"TIDEWELL_BUILD_DIR", TIDEWELL_BINARY_DIR},
                                                       {"TIDEWELL_DEMO_BUILT", "1"}};
  Process own(demo, dir_.Path(), {built[0], built[1]});
  int code = -1;
  ASSERT_TRUE(own.Wait(300000, code));
  EXPECT_EQ(code, 0) << own.Stdout() << own.Stderr();
  EXPECT_TRUE(Contains(own.Stdout(), "Data collection and processing completed")) << own.Stdout();
  // Every table has rows.
  EXPECT_TRUE(Contains(own.Stdout(), " rows")) << own.Stdout();
  EXPECT_FALSE(Contains(own.Stdout(), " 0 rows")) << own.Stdout();
  EXPECT_FALSE(Contains(own.Stdout(), "(no table)")) << own.Stdout();

  Process refused(demo, dir_.Path(), {built[0], built[1], kAsInAChroot});
  ASSERT_TRUE(refused.Wait(60000, code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Contains(refused.Stderr(), "demo: a copy of Tidewell runs on this machine")) << refused.Stderr();
  EXPECT_FALSE(Contains(refused.Stdout(), "commands go in")) << refused.Stdout();
  ExpectTheRunningCopyUntouched();
}

}  // namespace
