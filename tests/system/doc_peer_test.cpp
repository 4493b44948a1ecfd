// A peer written from docs/PEER.md alone (tests/support/doc_peer.py, Python
// over mmap and ctypes) drives one collection of the real program: it comes
// first, so it makes the named objects itself, and it ends the program with
// EXIT and gives everything up again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/ChildProcess.h"
#include "support/DbFixture.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;
namespace fs = std::filesystem;

namespace {

size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return lines.size();
}

TEST(DocPeer, APeerWrittenFromThePeerPageDrivesACollection) {
  TempDir dir;
  const std::string server = dir.File("server"), data = dir.File("data") + "/", down = dir.File("download"),
                    run = dir.File("run");
  for (const char* d : {"Radar/Nl", "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts",
                        "Text/Forecast/Short", "Text/Forecast/Long"})
    fs::create_directories(data + d);
  for (const auto& d : {server, down, run}) fs::create_directories(d);
  Process maker({ToolPath("make-samples"), "--out", server}, dir.Path());
  int code = -1;
  ASSERT_TRUE(maker.Wait(20000, code));
  ASSERT_EQ(code, 0) << maker.Stderr();
  FtpServer ftp(server);
  ASSERT_TRUE(ftp.Running()) << ftp.Error();

  ChildProcess peer("/usr/bin/python3", {std::string(TIDEWELL_SOURCE_DIR) + "/tests/support/doc_peer.py",
                                         "--send",
                                         "BBS SET TEMPDIR " + down,
                                         "--send",
                                         "BBS SET PHONE \"\" " + ftp.User() + " " + ftp.Password(),
                                         "--send",
                                         "BBS SET FTPMODE PASSIVE",
                                         "--send",
                                         "BBS OPEN x WxData " + data,
                                         "--send",
                                         "BBS GET rn*.zip",
                                         "--send",
                                         "BBS GET wk*.zip",
                                         "--until",
                                         "Data collection and processing completed ",
                                         "--until",
                                         "No data collected (",
                                         "--exit",
                                         "--timeout",
                                         "120"});
  ASSERT_TRUE(RunUntil([] { return fs::exists("/dev/shm/Mailbox-CommToPresSemaphore"); }, 10000))
      << "the peer made the objects";
  Process tidewell({ProgramPath()}, run, HeadlessAgainst("127.0.0.1", ftp.Port()));
  ASSERT_TRUE(peer.Wait(130000, &code)) << tidewell.Stderr();
  EXPECT_EQ(code, 0) << ::testing::PrintToString(peer.Texts()) << tidewell.Stderr();
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0);

  // The status lines of the whole run, in order.
  const auto lines = peer.Texts();
  size_t at = 0;
  for (const char* step :
       {"Communication program started (Ftp) ", "Connected to Korvel Stellmarq at ", "File received: rn",
        "File received: wk", "Data collection completed ", "Data collection and processing completed ",
        "Communication program stopped", "-- close marker --"}) {
    at = IndexOf(lines, step, at);
    ASSERT_LT(at, lines.size()) << step << " " << ::testing::PrintToString(lines);
  }
  for (const char* table : {"NlRadar", "TextSrt"})
    EXPECT_FALSE(dbtest::Query(data + table + ".DB", std::string("select * from ") + table).empty()) << table;
  // Both sides gave their holds up: no name is left but the lock file.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator("/dev/shm")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tidewell-objects.lock"});
}

}  // namespace
