// The real program collects from a real FTP server, driven through the
// presentation-side peer on the mailboxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/files/Files.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The lines that start with one of the prefixes, in the order they came.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
  std::vector<std::string> r;
  for (const auto& l : lines)
    for (const auto& p : prefixes)
      if (l.rfind(p, 0) == 0) {
        r.push_back(p);
        break;
      }
  return r;
}

TEST(CollectionSystem, CollectsWhatTheQueueAsksForAndEndsOnExit) {
  TempDir dir, root;
  const std::string down = dir.File("down");
  ASSERT_TRUE(std::filesystem::create_directory(down));
  FtpServer server(root.Path());
  ASSERT_TRUE(server.Running()) << server.Error();
  server.AddFile("radarnl/rn01.zip", "radar");
  server.AddFile("text/wk01.zip", "text");

  // The traces too, so that the password's mask is seen on standard error.
  ASSERT_TRUE(platform::WriteFileBytes(dir.File("tidewell.dbg"), "DEBUG=30\n"));
  Process tidewell({ProgramPath()}, dir.Path(), HeadlessAgainst(server.Host(), server.Port()));
  ASSERT_TRUE(tidewell.Started());
  ChildProcess peer(ToolPath("tidewell-peer"),
                    {"--send", "BBS SET PHONE 0 " + server.User() + " \"" + server.Password() + "\"", "--send",
                     "BBS SET TEMPDIR " + down, "--send", "BBS SET FTPMODE passive", "--send", "HELLO\nWORLD", "--send",
                     "BBS GET rn*.zip", "--send", "bbs get WK*.ZIP", "--timeout", "90"});
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(RunUntil([&] { return HasPrefix(peer.Texts(), "No data collected ("); }, 60000))
      << ::testing::PrintToString(peer.Texts()) << tidewell.Stderr();
  std::string data;
  EXPECT_TRUE(platform::ReadFileBytes(down + "/rn01.zip", data));
  EXPECT_EQ(data, "radar");
  EXPECT_TRUE(platform::ReadFileBytes(down + "/wk01.zip", data));
  EXPECT_EQ(data, "text");

  ASSERT_TRUE(peer.WriteLine("EXIT"));
  int peerExit = -1;
  ASSERT_TRUE(peer.Wait(30000, &peerExit)) << tidewell.Stderr();
  EXPECT_EQ(peerExit, 0);
  int code = -1;
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();

  const auto lines = peer.Texts();
  EXPECT_EQ(Matching(lines, {"Connected to Korvel Stellmarq at ", "Collect ", "File received: ", "File not present",
                             "Data collection completed ", "No data collected (",
                             "Non processed file: ", "Communication program stopped", "-- close marker --"}),
            (std::vector<std::string>{
                "Connected to Korvel Stellmarq at ", "Collect ", "Collect ", "File received: ", "Collect ", "Collect ",
                "File received: ", "Data collection completed ", "No data collected (", "Communication program stopped",
                "Non processed file: ", "Non processed file: ", "-- close marker --"}))
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Collect short range text (wk*)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "File received: wk01.zip"), lines.end());
  // Archives that no database took are removed at the close.
  EXPECT_FALSE(platform::FileExists(down + "/rn01.zip"));
  for (const auto& l : lines) EXPECT_EQ(l.find(server.Password()), std::string::npos) << l;
  EXPECT_EQ(tidewell.Stderr().find(server.Password()), std::string::npos);

  // Headless, standard error carries the log: every listed line with its
  // clock text, one line each, the status lines in the order the peer got
  // them.
  std::vector<std::string> logged;
  std::istringstream err(tidewell.Stderr());
  for (std::string l; std::getline(err, l);) {
    ASSERT_TRUE(l.size() > 6 && std::isdigit(l[0]) && std::isdigit(l[1]) && l[2] == ':' && std::isdigit(l[3]) &&
                std::isdigit(l[4]) && l[5] == ' ')
        << l;
    logged.push_back(l.substr(6));
  }
  auto at = logged.begin();
  for (const auto& l : lines) {
    // The peer prints the line with the line break as it came, as two.
    if (l == "-- close marker --" || l == "WORLD" || l.rfind("Unknown command", 0) == 0) continue;
    at = std::find(at, logged.end(), l);
    ASSERT_NE(at, logged.end()) << l << " is not on standard error in its place";
  }
  for (const std::string& trace : {"Command: BBS SET PHONE 0 " + server.User() + " ********", std::string("FormClose:"),
                                   std::string("Unknown command received from Olvarine: HELLO WORLD")})
    EXPECT_NE(std::find(logged.begin(), logged.end(), trace), logged.end()) << trace;
  const auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR wk01.zip"), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "PASV"), commands.end());
  EXPECT_EQ(
      std::find_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("PORT", 0) == 0; }),
      commands.end());
}

}  // namespace
