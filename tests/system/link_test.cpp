// The real program and the presentation-side peer on the two mailboxes.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>

#include "shell/mail.h"
#include "support/ChildProcess.h"
#include "support/Forked.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
const char* const kStartLine = "Communication program started (Ftp) ";

bool WaitForLine(ChildProcess& peer, const std::string& text, int timeoutMs) {
  return RunUntil(
      [&] {
        const auto lines = peer.Texts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
      },
      timeoutMs);
}

TEST(Link, CommandsInAndStatusLinesOut) {
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(), kHeadless);
  ASSERT_TRUE(tidewell.Started());
  ChildProcess peer(ToolPath("tidewell-peer"), {"--send", "BBS SET TEMPDIR " + dir.Path(), "--send", "HELLO world",
                                                "--send", "EXIT", "--timeout", "40"});
  ASSERT_TRUE(peer.Started());
  int peerExit = -1;
  ASSERT_TRUE(peer.Wait(45000, &peerExit)) << tidewell.Stderr();
  EXPECT_EQ(peerExit, 0);
  EXPECT_EQ(peer.Texts(), (std::vector<std::string>{kStartLine, "Unknown command received from Olvarine: HELLO world",
                                                    "Communication program stopped", "-- close marker --"}))
      << tidewell.Stderr();
  int code = -1;
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0);
}

TEST(Link, OnlyOneCopyRunsAndAKilledCopyFreesTheGuard) {
  TempDir dir;
  auto first = std::make_unique<Process>(std::vector<std::string>{ProgramPath()}, dir.Path(), kHeadless);
  ChildProcess peer(ToolPath("tidewell-peer"), {"--timeout", "60"});
  ASSERT_TRUE(WaitForLine(peer, kStartLine, 15000));

  // A second copy shows the guard's message and ends without touching the link.
  Process second({ProgramPath()}, dir.Path(), kHeadless);
  int code = -1;
  ASSERT_TRUE(second.Wait(15000, code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(second.Stderr().find("Process Reedmoor already running"), std::string::npos) << second.Stderr();

  // The running copy still takes every command line.
  peer.WriteLine("MINI");
  peer.WriteLine("MEET");
  ASSERT_TRUE(WaitForLine(peer, "Command not implemented: MEET", 15000));
  const auto lines = peer.Texts();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kStartLine)), 1) << "no start line of the second copy";

  // Killed outright, the first copy leaves the guard free for the next start.
  first->Signal(SIGKILL);
  ASSERT_TRUE(first->Wait(5000, code));
  first.reset();
  peer.Kill(SIGTERM);
  peer.Wait(5000);
  Process third({ProgramPath()}, dir.Path(), kHeadless);
  ChildProcess again(ToolPath("tidewell-peer"), {"--until", kStartLine, "--timeout", "20"});
  int peerExit = -1;
  ASSERT_TRUE(again.Wait(25000, &peerExit));
  EXPECT_EQ(peerExit, 0) << third.Stderr();
  EXPECT_TRUE(third.Running());
  third.Signal(SIGTERM);
  ASSERT_TRUE(third.Wait(15000, code));
  EXPECT_EQ(code, 0);
}

// The presentation side of the command slot, written by this process.
class CommandSlot {
 public:
  CommandSlot() : mem_("Mailbox-PresToComm", MailboxSlot::Size), mutex_("Mailbox-PresToCommSemaphore") {}
  // Writes the line into the empty slot and waits until Tidewell took it.
  bool Send(const std::string& line, int timeoutMs) {
    auto* slot = static_cast<uint8_t*>(mem_.View);
    mutex_.Wait(-1);
    MailboxSlot::Write(slot, line, buffer_);
    mutex_.Release();
    return RunUntil([&] { return MailboxSlot::State(slot) == MailboxSlot::Empty; }, timeoutMs);
  }

 private:
  TSharedMem mem_;
  TMutex mutex_;
  uint8_t buffer_[MailboxSlot::Size] = {};
};

// Another process that holds the status slot's mutex until told to let go.
std::unique_ptr<Forked> HoldStatusMutex() {
  auto holder = std::make_unique<Forked>([](Forked& f) {
    TMutex m("Mailbox-CommToPresSemaphore");
    if (!m.Wait(-1)) return 1;
    f.Tell();
    const bool told = f.Hear(60000);
    m.Release();
    f.Tell();
    return told ? 0 : 2;
  });
  return holder->Hear() ? std::move(holder) : nullptr;
}

TEST(Link, PeerHoldingAMutexDoesNotStopTheProgram) {
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(), kHeadless);
  ChildProcess peer(ToolPath("tidewell-peer"), {"--timeout", "90"});
  ASSERT_TRUE(WaitForLine(peer, kStartLine, 15000)) << tidewell.Stderr();
  CommandSlot commands;

  // While the status slot is held, commands are still taken and answered.
  auto holder = HoldStatusMutex();
  ASSERT_TRUE(holder);
  EXPECT_TRUE(commands.Send("HELLO 1", 10000));
  EXPECT_TRUE(commands.Send("HELLO 2", 10000));
  // Once the mutex is free the answers arrive, in order.
  holder->Tell();
  ASSERT_TRUE(holder->Hear());
  EXPECT_EQ(holder->Join(), 0);
  ASSERT_TRUE(WaitForLine(peer, "Unknown command received from Olvarine: HELLO 2", 15000));
  auto lines = peer.Texts();
  EXPECT_EQ(lines, (std::vector<std::string>{kStartLine, "Unknown command received from Olvarine: HELLO 1",
                                             "Unknown command received from Olvarine: HELLO 2"}));

  // Held again, the program can still be closed.
  holder = HoldStatusMutex();
  ASSERT_TRUE(holder);
  EXPECT_TRUE(commands.Send("EXIT", 10000));
  int code = -1;
  EXPECT_TRUE(tidewell.Wait(30000, code)) << "ends while the mutex is held";
  EXPECT_EQ(code, 0);
  holder->Tell();
  ASSERT_TRUE(holder->Hear());
  EXPECT_EQ(holder->Join(), 0);
}

}  // namespace
