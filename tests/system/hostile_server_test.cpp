// The real program against a hostile FTP server, driven through the
// presentation-side peer on the mailboxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/files/Files.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

// Starts the program and a peer process against a local FTP server, then steers both by what the
// peer prints. Texts accumulate over the whole session, so a wait for a repeated message needs a
// count of matching lines and not just a match. Two aborted collections and one that succeeds run
// in the same session, in a fixed order, because later counts and the memory peak build on the
// earlier steps.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// A listing without line breaks and a listing of many entries both end on an
// ABORT from the peer within seconds, with the program's memory bounded all
// the while, and the next collection works.
TEST(HostileServer, EndlessAndHugeListingsEndOnAbortWithMemoryBounded) {
  constexpr int64_t kMiB = 1 << 20;
  constexpr long kEntries = 1000000;
  TempDir dir, root;
  const std::string down = dir.File("down");
  ASSERT_TRUE(std::filesystem::create_directory(down));
  std::filesystem::create_directories(root.File("radarnl"));
  std::filesystem::create_directories(root.File("radardl"));
  ASSERT_TRUE(platform::WriteFileBytes(root.File("wk01.zip"), "text"));
  HostileFtpOptions options;
  options.endlessList = {"rn*"};
  options.manyList = {"rd*"};
  options.manyCount = kEntries;
  options.manyRate = kEntries / 10;  // ten seconds of listing
  HostileFtpServer server(root.Path(), options);
  ASSERT_TRUE(server.Running()) << server.Error();

  Process tidewell({ProgramPath()}, dir.Path(), HeadlessAgainst(server.Host(), server.Port()));
  ASSERT_TRUE(tidewell.Started());
  ChildProcess peer(ToolPath("tidewell-peer"),
                    {"--send", "BBS SET PHONE 0 tidewell pw", "--send", "BBS SET TEMPDIR " + down, "--send",
                     "BBS SET FTPMODE passive", "--send", "BBS GET rn*.zip", "--timeout", "300"});
  ASSERT_TRUE(peer.Started());
  const auto saw = [&](const std::string& prefix, int times = 1) { return Count(peer.Texts(), prefix) >= times; };
  int64_t idle = 0, most = 0;
  const auto sampled = [&](const std::function<bool()>& done) {
    return [&, done] {
      most = std::max(most, ResidentBytes(tidewell.Pid()));
      return done();
    };
  };

  // Data without a line break, at full speed.
  ASSERT_TRUE(RunUntil([&] { return saw("Collect radar image NL (rn*)"); }, 60000)) << tidewell.Stderr();
  idle = most = ResidentBytes(tidewell.Pid());
  ASSERT_TRUE(RunUntil(sampled([&] { return server.ListingBytesSent() >= 512 * kMiB; }), 120000));
  ASSERT_TRUE(peer.WriteLine("ABORT"));
  EXPECT_TRUE(RunUntil(sampled([&] { return saw("No data collected ("); }), 30000))
      << ::testing::PrintToString(peer.Texts());
  EXPECT_TRUE(saw("Aborted"));
  if (kResidentMemoryIsOurs) {
    EXPECT_LT(most - idle, 32 * kMiB) << "512 MiB without a line break arrived";
  }

  // Many entries, none of them here yet, listed for some ten seconds.
  const int64_t sent = server.ListingBytesSent();
  ASSERT_TRUE(peer.WriteLine("BBS GET rd*.zip"));
  ASSERT_TRUE(RunUntil([&] { return saw("Collect radar image D (rd*)"); }, 60000));
  ASSERT_TRUE(RunUntil(sampled([&] { return server.ListingBytesSent() - sent >= 4 * kMiB; }), 60000));
  ASSERT_TRUE(peer.WriteLine("ABORT"));
  EXPECT_TRUE(RunUntil(sampled([&] { return saw("No data collected (", 2); }), 30000))
      << ::testing::PrintToString(peer.Texts());
  EXPECT_EQ(Count(peer.Texts(), "Aborted"), 2);
  EXPECT_EQ(Count(peer.Texts(), "Collect file: "), 0);
  if (kResidentMemoryIsOurs) {
    EXPECT_LT(most - idle, 32 * kMiB);
  }

  ASSERT_TRUE(peer.WriteLine("BBS GET wk*.zip"));
  EXPECT_TRUE(RunUntil([&] { return saw("File received: wk01.zip"); }, 60000))
      << ::testing::PrintToString(peer.Texts());
  ASSERT_TRUE(peer.WriteLine("EXIT"));
  int code = -1;
  ASSERT_TRUE(peer.Wait(30000, &code)) << tidewell.Stderr();
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();
}

}  // namespace
