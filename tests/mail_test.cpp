// Named blocks and mutexes, the single-instance guard and the mailboxes, with
// real second processes: forked children on the named objects and the
// presentation-side peer tool.

#include "shell/mail.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/app/StringList.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "support/ChildProcess.h"
#include "support/Forked.h"
#include "support/TestSupport.h"

using platform::TStringList;
using tidewell_test::ChildProcess;
using tidewell_test::Forked;
using tidewell_test::MessageBoxLog;
using tidewell_test::RunUntil;
using tidewell_test::TestClock;

namespace {

// These names are seen from the mailbox side: in the tests below a "Read" mailbox takes commands
// from the first slot and a "Write" mailbox puts status lines into the second. The mutex of a slot
// has the slot's name with "Semaphore" appended.
const std::string kCommands = "Mailbox-PresToComm";
const std::string kStatus = "Mailbox-CommToPres";
// One byte 0xFF as the whole text. Since the first byte of a slot is also its state, putting this
// string makes the slot read as MailboxSlot::Closed.
const std::string kMarker(1, '\xFF');

// Looks for the object as a file, because Linux shows named shared memory under /dev/shm. The
// tests ask for the names of mutexes in the same way as for those of blocks.
bool NameTaken(const std::string& name) {
  return std::filesystem::exists("/dev/shm/" + platform::ObjectNamePrefix() + name);
}

// Objects of this test process that still exist.
std::vector<std::string> LeftoverNames() {
  std::vector<std::string> r;
  const std::string prefix = platform::ObjectNamePrefix();
  // With the error code a directory that cannot be opened gives an empty range instead of an
  // exception, so the list is then empty.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string n = e.path().filename().string();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix and names that merely contain it are passed over.
    if (n.rfind(prefix, 0) == 0) r.push_back(n);
  }
  return r;
}

// The other side of a mailbox slot, reached by name like a peer process does.
struct RawSlot {
  // Opens both objects of the slot and keeps them open as long as it lives. A RawSlot in a test
  // body therefore keeps the names taken, and must be gone before a check that they are free.
  explicit RawSlot(const std::string& name) : mem(name, MailboxSlot::Size), mutex(name + "Semaphore") {}
  uint8_t* Bytes() { return static_cast<uint8_t*>(mem.View); }
  // Reads one byte without taking the mutex, so a test can look while another process holds it.
  // The byte is Empty, Closed or the first character of the message, such as 'B' for "BBS GET
  // rn*".
  uint8_t State() { return Bytes()[0]; }
  // Waits without a time limit, so the test would hang here if another process kept the mutex. The
  // text goes in whether or not an earlier one has been taken; the callers see to the order.
  void Put(const std::string& text) {
    mutex.Wait(-1);
    MailboxSlot::Write(Bytes(), text, buffer);
    mutex.Release();
  }
  std::string Take() {
    mutex.Wait(-1);
    std::string t = MailboxSlot::Take(Bytes(), buffer);
    mutex.Release();
    return t;
  }
  TSharedMem mem;
  TMutex mutex;
  uint8_t buffer[MailboxSlot::Size] = {};
};

std::string PeerPath() { return std::string(TIDEWELL_BINARY_DIR) + "/tools/tidewell-peer"; }

// The argument list is a copy, so the caller's list stays as it was. Without the prefix the tool
// would look for its slots under other names than this test process uses and the two would never
// meet.
std::vector<std::string> PeerArgs(std::vector<std::string> args) {
  args.push_back("--name-prefix");
  args.push_back(platform::ObjectNamePrefix());
  return args;
}

// Tests either call Poll themselves, to go through the link one step at a time, or use RunUntil
// and let the mailbox's own thread bring the steps about. By convention readers fill "in" and
// writers empty "out".
class MailTest : public testing::Test {
 protected:
  // Mailboxes made here are terminated at the end of the test, before the
  // queues go; every name of the test must be free again by then.
  TMailbox* Make(const std::string& name, int maxCount, TStringList* queue, const std::string& mode) {
    // The mailbox is not deleted by the fixture: after Terminate it deletes itself on its own
    // thread. The pointer must not be used once TearDown has run through the list, and a test must
    // not terminate such a mailbox itself.
    auto* m = new TMailbox(name, maxCount, queue, mode);
    live_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (TMailbox* m : live_) m->Terminate();
    live_.clear();
    // The mailboxes give up their names on their own threads some time after Terminate, hence the
    // wait. The locals of the test body, such as a RawSlot, are already destroyed here, so a name
    // that stays is a leak.
    EXPECT_TRUE(RunUntil([] { return LeftoverNames().empty(); }, 5000))
        << "left taken: " << testing::PrintToString(LeftoverNames());
  }
  TStringList in, out;

 private:
  std::vector<TMailbox*> live_;
};

// ---- named blocks and mutexes ----

TEST_F(MailTest, BlocksOfOneNameShareBytesAcrossProcessesUntilTheLastCloses) {
  {
    // Two handles of one name in one process must show the same bytes, though View may differ
    // between them. The test writes through the one and reads through the other.
    TSharedMem a("Block", 300), b("Block", 300);
    auto* pa = static_cast<uint8_t*>(a.View);
    auto* pb = static_cast<uint8_t*>(b.View);
    EXPECT_EQ(std::vector<uint8_t>(pa, pa + 300), std::vector<uint8_t>(300, 0)) << "a new block is zero-filled";
    std::strcpy(reinterpret_cast<char*>(pa), "from a");
    EXPECT_STREQ(reinterpret_cast<char*>(pb), "from a");

    // The child inherits the name prefix by the fork and so opens the same block. What the
    // function returns becomes the result of Join. The child closes its handle on return, which
    // must not remove the block while a and b are open.
    Forked child([](Forked& f) {
      TSharedMem c("Block", 300);
      auto* p = static_cast<char*>(c.View);
      const bool saw = std::strcmp(p, "from a") == 0;
      std::strcpy(p, "from child");
      return saw ? 0 : 1;
    });
    EXPECT_EQ(child.Join(), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(pb), "from child");
    // A block is no mutex: nothing to wait for or release.
    EXPECT_FALSE(a.Wait(0));
    EXPECT_FALSE(a.Release());
  }
  // Both handles went with the inner scope, and the child's before that, so the last close has
  // freed the name.
  EXPECT_FALSE(NameTaken("Block"));
  TSharedMem again("Block", 300);
  EXPECT_EQ(static_cast<uint8_t*>(again.View)[0], 0) << "a new block of a freed name starts empty";
}

TEST_F(MailTest, BlockThatCannotBeMadeShowsAndThrowsItsMessage) {
  // Holds a block of 10 bytes under its name during the loop, so that the last case asks for a
  // 300-byte view of a block that exists but is smaller.
  auto small = std::make_unique<TSharedMem>("Small", 10);
  struct Case {
    std::string name;
    int size;
    int code;
  };
  const Case cases[] = {
      {"a/b", 300, EINVAL},   {"", 300, EINVAL}, {"Zero", 0, EINVAL}, {std::string(300, 'n'), 300, ENAMETOOLONG},
      {"Small", 300, EINVAL},  // exists, too small for the view
  };
  for (const auto& c : cases) {
    MessageBoxLog boxes;
    // The same text is expected in the box and in the exception; for the "Zero" case with EINVAL,
    // which is 22 on Linux, it is "Error creating shared memory Zero (22)".
    const std::string expected = "Error creating shared memory " + c.name + " (" + std::to_string(c.code) + ")";
    std::string thrown;
    try {
      TSharedMem m(c.name, c.size);
      ADD_FAILURE() << "made " << c.name;
    } catch (const std::string& text) {
      thrown = text;
    }
    EXPECT_EQ(thrown, expected);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{expected});
  }
  small.reset();
  EXPECT_FALSE(NameTaken("Small"));
}

TEST_F(MailTest, MutexThatCannotBeMadeRaisesTheSilentAbort) {
  MessageBoxLog boxes;
  EXPECT_THROW(TMutex("a/b"), platform::EAbort);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The parent holds the mutex twice, so the child must fail to get it before the first release and
// again after it, and succeed only after the second. Each Tell and Hear pair fixes that order
// between the processes, and the child's return codes 1 to 5 name the step that went wrong.
TEST_F(MailTest, MutexExcludesOtherProcessesAndNeedsAReleasePerWait) {
  TMutex m("Lock");
  ASSERT_TRUE(m.Wait(-1));
  ASSERT_TRUE(m.Wait(100)) << "the owner may wait again";
  Forked child([](Forked& f) {
    TMutex c("Lock");
    if (c.Wait(50)) return 1;  // held twice
    f.Tell();
    f.Hear();
    if (c.Wait(50)) return 2;   // still held once
    if (c.Release()) return 3;  // not the owner
    f.Tell();
    f.Hear();
    if (!c.Wait(2000)) return 4;
    return c.Release() ? 0 : 5;
  });
  ASSERT_TRUE(child.Hear());
  EXPECT_TRUE(m.Release());
  child.Tell();
  ASSERT_TRUE(child.Hear());
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release()) << "released as often as taken";
  child.Tell();
  EXPECT_EQ(child.Join(), 0);
}

// Wait gives false for a timeout and also for a mutex whose owner died, but in the second case the
// caller owns it. A caller that took false to mean "not mine" would never release it. The test
// tells the two apart by whether Release succeeds afterwards.
TEST_F(MailTest, MutexOfADeadOwnerIsAbandonedAndOwnedByTheWaiter) {
  TMutex m("Lock");
  // Leaving by _exit runs no destructors, so neither a release nor an orderly close takes place in
  // the child.
  Forked child([](Forked& f) {
    TMutex c("Lock");
    if (!c.Wait(-1)) return 1;
    f.Tell();
    f.Hear();
    ::_exit(0);  // ends while owning it
  });
  ASSERT_TRUE(child.Hear());
  EXPECT_FALSE(m.Wait(100)) << "held by the living child";
  child.Tell();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_FALSE(m.Wait(2000)) << "abandoned";
  EXPECT_TRUE(m.Release()) << "the waiter owns it";
  EXPECT_FALSE(m.Release());
  // The abandoned state is reported once. After the release above, an ordinary wait gives true
  // again, even with no time to wait.
  EXPECT_TRUE(m.Wait(0)) << "consistent again";
  EXPECT_TRUE(m.Release());
}

// ---- single-instance guard ----

TEST_F(MailTest, GuardIsClaimedOnceAndFreeAgainAfterItsOwnerDeletesIt) {
  MessageBoxLog boxes;
  auto first = std::make_unique<TOnlyMe>("Reedmoor");
  EXPECT_TRUE(first->IsFirst);
  EXPECT_TRUE(boxes.Boxes().empty());
  // Nine bytes are compared: the eight letters of "Reedmoor" and the NUL after them, which belongs
  // to the claim.
  EXPECT_EQ(std::string(static_cast<char*>(first->SharedMem->View), 9), std::string("Reedmoor", 9));

  auto second = std::make_unique<TOnlyMe>("Reedmoor");
  EXPECT_FALSE(second->IsFirst);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Process Reedmoor already running"});
  // The second copy does not throw; it shows its box and asks the application to end, and its
  // object remains usable for reading IsFirst.
  EXPECT_TRUE(platform::Application::Terminated());

  second.reset();
  first.reset();
  EXPECT_FALSE(NameTaken("Reedmoor"));
  EXPECT_TRUE(TOnlyMe("Reedmoor").IsFirst);
}

// The child plays a process that made the block first, with chosen content. A zero first byte
// leaves the guard open to be claimed, though the block exists; any of the other contents here,
// even one that is no name, counts as taken and must not be overwritten.
TEST_F(MailTest, GuardBlockOfAnotherProcessDecidesByItsFirstByte) {
  struct Case {
    std::string content;
    bool claimed;
  };
  const Case cases[] = {{std::string(9, '\0'), true}, {"X", false}, {std::string("\x01zz", 3), false}};
  for (const auto& c : cases) {
    MessageBoxLog boxes;
    Forked holder([&c](Forked& f) {
      TSharedMem block("Reedmoor", 9);
      // Copies just the bytes of the case. For "X" that is one byte, and the other eight keep the
      // zeros of a new block.
      std::memcpy(block.View, c.content.data(), c.content.size());
      f.Tell();
      f.Hear();
      // The claim is visible here at once.
      return std::memcmp(block.View, "Reedmoor", 9) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.Hear());
    {
      TOnlyMe guard("Reedmoor");
      EXPECT_EQ(guard.IsFirst, c.claimed);
      EXPECT_EQ(boxes.Boxes().size(), c.claimed ? 0u : 1u);
      // The holder compares the block while the guard is still alive, so it sees the claim itself
      // and not what a destructor leaves. It returns 0 if the name is there, hence 0 for a claimed
      // block and 1 for one left alone.
      holder.Tell();
      EXPECT_EQ(holder.Join(), c.claimed ? 0 : 1);
    }
    EXPECT_FALSE(NameTaken("Reedmoor"));
  }
}

// After SIGKILL no destructor of the holder runs, so nothing in that process can free its claim.
// The next guard must still come out as the first, just as after a normal end.
TEST_F(MailTest, GuardOfAHolderThatEndedIsFreeForTheNextStart) {
  for (const bool killed : {false, true}) {
    Forked holder([killed](Forked& f) {
      TOnlyMe guard("Reedmoor");
      f.Tell();
      if (killed) ::pause();  // until SIGKILL
      f.Hear();
      return guard.IsFirst ? 0 : 1;
    });
    ASSERT_TRUE(holder.Hear());
    if (killed) {
      holder.Kill(SIGKILL);
      // Join reports death by a signal as 128 plus its number, here 137, so it cannot be confused
      // with the 0 or 1 that the function returns.
      EXPECT_EQ(holder.Join(), 128 + SIGKILL);
    } else {
      holder.Tell();
      EXPECT_EQ(holder.Join(), 0);
    }
    MessageBoxLog boxes;
    TOnlyMe next("Reedmoor");
    EXPECT_TRUE(next.IsFirst) << (killed ? "after SIGKILL" : "after a normal end");
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

TEST_F(MailTest, CopiesStartedTogetherClaimTheGuardOnce) {
  std::vector<std::unique_ptr<Forked>> copies;
  for (int i = 0; i < 6; ++i)
    copies.push_back(std::make_unique<Forked>([](Forked& f) {
      // The copies stand here until every one has been forked, so that they reach the guard as
      // nearly together as possible.
      f.Hear();
      TOnlyMe guard("Reedmoor");
      f.Tell();
      // Without this second stop a copy that claimed the guard and ended early would free it, and
      // a later copy could rightly claim it too, giving a count above 1.
      f.Hear();  // hold it until every copy has looked
      return guard.IsFirst ? 0 : 1;
    }));
  for (auto& c : copies) c->Tell();
  for (auto& c : copies) ASSERT_TRUE(c->Hear());
  for (auto& c : copies) c->Tell();
  int firsts = 0;
  for (auto& c : copies) firsts += c->Join() == 0 ? 1 : 0;
  EXPECT_EQ(firsts, 1);
}

// ---- mailbox, against a peer slot in this process ----

TEST_F(MailTest, ModeTextContainingReadMakesAReader) {
  struct Case {
    const char* mode;
    bool reader;
  };
  const Case cases[] = {{"Read", true},  {"xReadx", true}, {"ReadWrite", true}, {"read", false},
                        {"READ", false}, {"Write", false}, {"", false}};
  // Each case gets a name of its own, "Mode0" to "Mode6", so the mailboxes do not share a slot.
  int n = 0;
  for (const auto& c : cases)
    EXPECT_EQ(Make("Mode" + std::to_string(n++), 10, &out, c.mode)->IsReader, c.reader) << c.mode;
}

TEST_F(MailTest, QueueOperationsKeepTheLimitAndIgnoreIndexesPastTheEnd) {
  TMailbox* m = Make(kCommands, 3, &in, "Read");
  EXPECT_EQ(m->MaxCount, 10);
  std::string text = "stale";
  EXPECT_FALSE(m->Get(0, text));
  EXPECT_EQ(text, "");
  for (int i = 0; i < 12; ++i) m->Post("line " + std::to_string(i));
  EXPECT_EQ(in.Count(), 10);
  EXPECT_EQ(in[9], "line 9");
  for (const int index : {10, 11, 1000, -1}) {
    // A stale text is set before each call to show that a failed Get also clears the result.
    text = "stale";
    EXPECT_FALSE(m->Get(index, text)) << index;
    EXPECT_EQ(text, "");
    m->Delete(index);
    EXPECT_EQ(in.Count(), 10);
  }
  EXPECT_TRUE(m->Get(9, text));
  EXPECT_EQ(text, "line 9");
  m->Delete(0);
  EXPECT_TRUE(m->Get(0, text));
  EXPECT_EQ(text, "line 1");
  m->Clear();
  EXPECT_EQ(in.Count(), 0);
}

// A line stays at the head of the queue while it stands in the slot. The first Poll places it and
// sets Pending, further ones change nothing until the peer has emptied the slot, and the next one
// removes the line and counts it as delivered.
TEST_F(MailTest, WriterPlacesOneLineAtATimeAndRetiresItWhenTaken) {
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  RawSlot peer(kStatus);
  const std::string s299(299, 'a'), s300(300, 'b');
  struct Case {
    std::string line, sent;
  };
  // The short line after the long one shows that the rest is padded with NUL.
  const Case cases[] = {{s300, std::string(299, 'b')}, {"BBS status", "BBS status"}, {s299, s299}};
  int delivered = 0;
  for (const auto& c : cases) {
    w->Post(c.line);
    w->Poll();
    uint8_t* b = peer.Bytes();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), c.sent.size()), c.sent);
    EXPECT_EQ(std::vector<uint8_t>(b + c.sent.size(), b + 300), std::vector<uint8_t>(300 - c.sent.size(), 0));
    w->Poll();  // not taken yet: nothing moves
    EXPECT_EQ(out.Count(), 1);
    EXPECT_EQ(peer.Take(), c.sent);
    w->Poll();
    EXPECT_EQ(w->DeliveredCount, ++delivered);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_FALSE(w->Pending);
  }

  // An empty line shows nothing to the peer and is retired at the next step.
  w->Post("");
  w->Poll();
  EXPECT_EQ(peer.State(), MailboxSlot::Empty);
  EXPECT_TRUE(w->Pending);
  w->Poll();
  EXPECT_EQ(w->DeliveredCount, ++delivered);
  EXPECT_EQ(out.Count(), 0);

  // Retiring a taken line and placing the next happen in one step.
  w->Post("one");
  w->Post("two");
  w->Poll();
  EXPECT_EQ(peer.Take(), "one");
  w->Poll();
  EXPECT_EQ(w->DeliveredCount, ++delivered);
  // The new line is in the queue and in the slot at once, since it leaves the queue only after the
  // peer has taken it.
  EXPECT_EQ(out.Items(), std::vector<std::string>{"two"});
  EXPECT_STREQ(reinterpret_cast<char*>(peer.Bytes()), "two");
}

TEST_F(MailTest, ReaderTakesAcknowledgesAndStaysWithinTheSlot) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  RawSlot peer(kCommands);
  r->Poll();
  EXPECT_EQ(in.Count(), 0) << "an empty slot gives nothing";

  peer.Put("BBS OPEN x Data /srv/wx/");
  r->Poll();
  EXPECT_EQ(in.Items(), std::vector<std::string>{"BBS OPEN x Data /srv/wx/"});
  EXPECT_EQ(peer.State(), MailboxSlot::Empty);
  EXPECT_EQ(std::vector<uint8_t>(peer.Bytes(), peer.Bytes() + 300), std::vector<uint8_t>(300, 0))
      << "nothing of a taken message stays in the slot";
  r->Poll();
  EXPECT_EQ(in.Count(), 1) << "a message is taken once";

  // A slot that a careless peer filled without NUL, and text after a NUL.
  std::memset(peer.Bytes(), 'z', 300);
  r->Poll();
  // Five bytes are copied, the NUL in the middle included. The rest of the slot is zero from the
  // step before, and the reader keeps just the "ab" in front of the NUL.
  std::memcpy(peer.Bytes(), "ab\0cd", 5);
  r->Poll();
  ASSERT_EQ(in.Count(), 3);
  EXPECT_EQ(in[1], std::string(299, 'z'));
  EXPECT_EQ(in[2], "ab");
}

TEST_F(MailTest, CommandLineThatIsNotUtf8IsReadAsWindows1252) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  RawSlot peer(kCommands);
  // The line is judged as a whole. Byte E9 before an 'l' is no valid UTF-8, so it is read as
  // Windows-1252 and becomes U+00E9, while a line that is valid UTF-8 passes unchanged. In the
  // last case C3 opens a two-byte sequence that '(' cannot continue, so it becomes U+00C3.
  const std::pair<std::string, std::string> cases[] = {
      {"BBS SET TEMPDIR /data/d\xe9l\xe0", "BBS SET TEMPDIR /data/d\u00e9l\u00e0"},
      {"BBS SET TEMPDIR /data/\x80\x9f", "BBS SET TEMPDIR /data/\u20ac\u0178"},
      {"BBS SET TEMPDIR /data/d\u00e9l", "BBS SET TEMPDIR /data/d\u00e9l"},  // UTF-8 already
      {"BBS SET TEMPDIR /data/\xc3(", "BBS SET TEMPDIR /data/\u00c3("},      // not UTF-8 after all
  };
  for (const auto& [sent, queued] : cases) {
    SCOPED_TRACE(sent);
    in.Clear();
    peer.Put(sent);
    r->Poll();
    EXPECT_EQ(in.Items(), std::vector<std::string>{queued});
  }
}

// With 1000 lines queued, the message is still taken out of the slot and then dropped. Were it
// left there, the peer would wait for its turn until the queue had room.
TEST_F(MailTest, FullCommandQueueAcknowledgesAndDropsMessages) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  RawSlot peer(kCommands);
  for (int i = 0; i < 1000; ++i) r->Post("line " + std::to_string(i));
  peer.Put("one too many");
  r->Poll();
  EXPECT_EQ(peer.State(), MailboxSlot::Empty) << "acknowledged";
  EXPECT_EQ(in.Count(), 1000);
  EXPECT_EQ(in[999], "line 999");
  // Frees one place, so the next message is added at index 999.
  r->Delete(0);
  peer.Put("fits again");
  r->Poll();
  EXPECT_EQ(in[999], "fits again");
}

TEST_F(MailTest, FullQueueGivesTheChosenWaitingPlaceToALine) {
  // Lines that begin with "keep" take the first place that the mailbox
  // offers as waiting; others are dropped.
  std::vector<int> offered;
  // The hook returns the index of the line to give up, or an index that is no waiting line to drop
  // the new one. The line chosen is removed and the new one goes to the end, not into the freed
  // place.
  auto keep = [&offered](const TStringList&, int firstWaiting, const std::string& line) {
    offered.push_back(firstWaiting);
    return line.rfind("keep", 0) == 0 ? firstWaiting : -1;
  };
  TMailbox* w = Make(kStatus, 10, &out, "Write");
  w->OnFull = keep;
  RawSlot peer(kStatus);
  w->Post("head");
  w->Poll();
  ASSERT_TRUE(w->Pending);
  // The head and nine lines make ten, the limit, so the two posts after this loop both ask OnFull.
  for (int i = 1; i < 10; ++i) w->Post("line " + std::to_string(i));
  w->Post("dropped");
  w->Post("keep 1");
  // The head stands in the slot and is not waiting: it stays, in the slot too.
  EXPECT_EQ(out.Items(), (std::vector<std::string>{"head", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7",
                                                   "line 8", "line 9", "keep 1"}));
  EXPECT_STREQ(reinterpret_cast<char*>(peer.Bytes()), "head");
  EXPECT_EQ(offered, (std::vector<int>{1, 1}));
  EXPECT_EQ(peer.Take(), "head");
  w->Poll();
  EXPECT_EQ(peer.Take(), "line 2") << "the order of the others is kept";

  // Nothing placed yet: the head waits and may give its place up. An index
  // that is no waiting line drops the line.
  TMailbox* r = Make(kCommands, 10, &in, "Read");
  // Here no line is in the slot, so waiting begins at 0: "cmd 0" is given up, "cmd 1" moves to the
  // front and "keep 2" comes last at index 9.
  for (int i = 0; i < 10; ++i) r->Post("cmd " + std::to_string(i));
  r->OnFull = keep;
  r->Post("keep 2");
  EXPECT_EQ(in[0], "cmd 1");
  EXPECT_EQ(in[9], "keep 2");
  // With ten lines the valid indexes end at 9, so 10 is the first one past the end.
  for (const int bad : {-1, 10, 99}) {
    r->OnFull = [bad](const TStringList&, int, const std::string&) { return bad; };
    r->Post("keep bad");
    EXPECT_EQ(in[9], "keep 2") << bad;
    EXPECT_EQ(in.Count(), 10);
  }
}

TEST_F(MailTest, PeerHoldingTheMutexSkipsTheStepAndLeavesTheQueueWorking) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  RawSlot commands(kCommands), status(kStatus);
  // Must come before the holder starts, because Put waits for the mutex without limit.
  commands.Put("BBS GET rn*");
  // The other process holds both mutexes until it is told to let go (or,
  // should this process hang, gives up after 20 s and fails).
  Forked holder([](Forked& f) {
    TMutex a(kCommands + "Semaphore"), b(kStatus + "Semaphore");
    if (!a.Wait(-1) || !b.Wait(-1)) return 1;
    f.Tell();
    // A timeout gives the child's exit code 2, which shows that the steps above did not finish
    // while the mutexes were held.
    const bool told = f.Hear(20000);
    a.Release();
    b.Release();
    f.Tell();
    return told ? 0 : 2;
  });
  ASSERT_TRUE(holder.Hear());
  w->Post("one");
  w->Poll();
  r->Poll();
  EXPECT_FALSE(w->Pending) << "the step is skipped";
  EXPECT_EQ(status.State(), MailboxSlot::Empty);
  EXPECT_EQ(commands.State(), 'B') << "the command stays in the slot";
  // The queue operations go on without the mutex.
  w->Post("two");
  std::string text;
  EXPECT_TRUE(w->Get(1, text));
  EXPECT_EQ(text, "two");
  r->Post("Exit");
  r->Delete(0);
  r->Post("Exit");
  r->Clear();
  EXPECT_EQ(in.Count(), 0);
  EXPECT_EQ(out.Items(), (std::vector<std::string>{"one", "two"}));

  holder.Tell();
  // The child reports back after both releases. Polling before that could find a mutex still held
  // and skip the step again.
  ASSERT_TRUE(holder.Hear());
  EXPECT_EQ(holder.Join(), 0) << "everything above ran while the mutexes were held";
  w->Poll();
  r->Poll();
  EXPECT_EQ(in.Items(), std::vector<std::string>{"BBS GET rn*"});
  EXPECT_EQ(status.Take(), "one");
  // Only what was taken was released: the mutexes are free for the peer.
  Forked next([](Forked&) {
    TMutex a(kCommands + "Semaphore"), b(kStatus + "Semaphore");
    return a.Wait(2000) && b.Wait(2000) && a.Release() && b.Release() ? 0 : 1;
  });
  EXPECT_EQ(next.Join(), 0);
}

TEST_F(MailTest, CloseMarkerInEitherSlotGivesTheSlotUpForGood) {
  // These handles keep both blocks alive after the mailboxes have let go of them, so the test can
  // go on writing to and reading from the slots.
  RawSlot commands(kCommands), status(kStatus);
  // Left by an earlier run, before the mailboxes are made.
  commands.Put(kMarker);
  status.Put(kMarker);
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  w->Post("status");
  r->Poll();
  w->Poll();
  EXPECT_EQ(r->SharedMem, nullptr);
  EXPECT_EQ(w->SharedMem, nullptr);
  // The queues still work; nothing passes through the slots any more, also
  // when a presentation program starts again and writes.
  r->Post("Exit");
  // Writes over the marker, as a peer starting anew would. The ten bytes are the nine characters
  // and their NUL.
  std::memcpy(commands.Bytes(), "BBS GET x", 10);
  r->Poll();
  EXPECT_EQ(in.Items(), std::vector<std::string>{"Exit"});
  EXPECT_EQ(out.Items(), std::vector<std::string>{"status"});
  EXPECT_EQ(status.State(), MailboxSlot::Closed);
}

TEST_F(MailTest, StatusLineStartingWithTheMarkerClosesTheLink) {
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  RawSlot peer(kStatus);
  // The literal is split because a hex escape takes every hex digit that follows, and "abc" would
  // become part of it.
  w->Post(
      "\xFF"
      "abc");
  w->Post("after");
  w->Poll();
  EXPECT_EQ(peer.State(), MailboxSlot::Closed);
  w->Poll();
  EXPECT_EQ(w->SharedMem, nullptr);
  // Neither line counts as delivered: the first closed the link when it was placed, and the second
  // never reached the slot.
  EXPECT_EQ(out.Count(), 2);
}

TEST_F(MailTest, MessageLeftByAPeerThatDiedHoldingTheMutexIsTaken) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  // The result type is written out because the function ends in _exit and has no return from which
  // int could be deduced.
  Forked peer([](Forked& f) -> int {
    RawSlot slot(kCommands);
    slot.mutex.Wait(-1);
    uint8_t buffer[MailboxSlot::Size];
    // Done by hand instead of with Put, which would release the mutex after writing.
    MailboxSlot::Write(slot.Bytes(), "BBS GET RN*", buffer);
    ::_exit(0);  // dies holding the mutex
  });
  EXPECT_EQ(peer.Join(), 0);
  r->Poll();
  EXPECT_EQ(in.Items(), std::vector<std::string>{"BBS GET RN*"});
  r->Post("queued");
  EXPECT_EQ(in.Count(), 2);
  // Asked from another process on purpose: the owner may wait again, so a wait in this process
  // could succeed even with the mutex still held.
  Forked next([](Forked& f) {
    TMutex m(kCommands + "Semaphore");
    return m.Wait(2000) && m.Release() ? 0 : 1;
  });
  EXPECT_EQ(next.Join(), 0) << "the mutex is free for the peer again";
}

TEST_F(MailTest, MutexIsReleasedWhenAQueueOperationThrows) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  RawSlot peer(kCommands);
  // Makes every change of the queue throw, first in Post and then in Poll after it has taken the
  // message. A Put from this process would not notice a mutex left held, so a forked child checks
  // it below.
  in.OnChange = [](TStringList::Change, int) { throw platform::Exception("list box gone"); };
  EXPECT_THROW(r->Post("Exit"), platform::Exception);
  peer.Put("BBS GET x");
  EXPECT_THROW(r->Poll(), platform::Exception);
  // Taken off again so that later changes of the queue, up to the end of the test, do not throw.
  in.OnChange = nullptr;
  Forked other([](Forked& f) {
    TMutex m(kCommands + "Semaphore");
    return m.Wait(1000) && m.Release() ? 0 : 1;
  });
  EXPECT_EQ(other.Join(), 0) << "the peer is not left waiting";
}

// A clock whose sleeps give a simulated peer its turn: it takes each waiting
// message and notes when it sees the close marker.
class PeerClock : public TestClock {
 public:
  explicit PeerClock(RawSlot& slot) : TestClock(45000.0), slot_(slot) {}
  // Time moves on first, then the peer looks, so whatever it sees is dated at the end of the
  // pause. The marker is left in the slot and its time is noted once; a message is taken, which
  // lets the writer go on at its next step.
  void Sleep(int milliseconds) override {
    TestClock::Sleep(milliseconds);
    const uint8_t state = slot_.State();
    if (state == MailboxSlot::Closed && markerSeenAt < 0)
      markerSeenAt = Now();
    else if (state != MailboxSlot::Empty && state != MailboxSlot::Closed)
      taken.push_back(slot_.Take());
  }
  std::vector<std::string> taken;
  platform::TDateTime markerSeenAt = -1;

 private:
  RawSlot& slot_;
};

TEST_F(MailTest, CloseSendsTheMarkerAfterTheQueuedLinesAndWaitsTwoSeconds) {
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  RawSlot peer(kStatus);
  w->Post("hello");
  w->Poll();
  EXPECT_EQ(peer.Take(), "hello");
  w->Poll();
  // Close sends the remaining lines and the marker only to a peer that has taken a line before, so
  // one delivery has to be completed first.
  ASSERT_EQ(w->DeliveredCount, 1);
  w->Post("stopped");
  w->Post("Non processed file: a.zip");

  // Creating the clock is enough to put it in force; Close is not given it, yet its pauses arrive
  // in Sleep. No real time passes.
  PeerClock clock(peer);
  w->Close();
  EXPECT_EQ(clock.taken, (std::vector<std::string>{"stopped", "Non processed file: a.zip"}));
  ASSERT_GE(clock.markerSeenAt, 0);
  // Seen one pause after it was placed; Close gave up 20 pauses after placing.
  EXPECT_NEAR((clock.Now() - clock.markerSeenAt) * platform::SecsPerDay, 1.9, 0.001);
  EXPECT_EQ(out.Items(), std::vector<std::string>{kMarker}) << "the marker itself never leaves the queue";
  EXPECT_EQ(w->SharedMem, nullptr);
}

// The line "a" stands in the slot but was never taken, so DeliveredCount is 0 and Close ends
// without a pause and without a marker. The line stays in the queue.
TEST_F(MailTest, CloseSendsNothingToAPeerThatNeverListened) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  w->Post("a");
  w->Poll();
  TestClock clock(45000.0);
  r->Close();
  w->Close();
  EXPECT_EQ(clock.Sleeps(), 0);
  EXPECT_EQ(out.Items(), std::vector<std::string>{"a"});
  EXPECT_EQ(in.Count(), 0);
}

TEST_F(MailTest, FullOutgoingQueueDropsLinesAndTheMarkerAndCloseGivesUp) {
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  RawSlot peer(kStatus);
  w->Post("first");
  w->Poll();
  peer.Take();
  w->Poll();
  for (int i = 0; i < 101; ++i) w->Post("line " + std::to_string(i));
  EXPECT_EQ(out.Count(), 100);
  EXPECT_EQ(out[99], "line 99");
  TestClock clock(45000.0);
  w->Close();  // the peer takes nothing more
  // Since one line was delivered, Close does try, but with nothing taken it stops after 20 pauses
  // instead of waiting for the queue to empty.
  EXPECT_EQ(clock.Sleeps(), 20);
  EXPECT_EQ(out.Count(), 100);
  EXPECT_EQ(out[99], "line 99") << "the marker was dropped";
}

TEST_F(MailTest, ThreadHandsPollToTheWindowThreadAndEndsAfterTerminate) {
  TStringList commands;
  // Made with new and not with Make, because the test terminates it itself and TearDown would then
  // reach for a deleted object.
  auto* r = new TMailbox(kCommands, 1000, &commands, "Read");
  {
    // The inner scope closes these handles; otherwise they would keep the names taken and the wait
    // after Terminate could not succeed.
    RawSlot peer(kCommands);
    peer.Put("MINI");
    EXPECT_TRUE(RunUntil([&] { return commands.Count() == 1; }, 5000));
    // Put only after the first message has been queued, as the slot holds one message at a time.
    peer.Put("MEET");
    EXPECT_TRUE(RunUntil([&] { return commands.Count() == 2; }, 5000));
  }
  r->Terminate();
  // It gives the slot up and deletes itself on its own thread.
  EXPECT_TRUE(RunUntil([] { return !NameTaken(kCommands) && !NameTaken(kCommands + "Semaphore"); }, 5000));
  EXPECT_EQ(commands.Items(), (std::vector<std::string>{"MINI", "MEET"}));
}

// An error of each kind and what the display of unhandled errors shows of it.
struct Raised {
  std::function<void()> raise;
  std::vector<std::string> shown;
};
const Raised kRaised[] = {
    {[] { throw platform::Exception("list box gone"); }, {"list box gone"}},
    {[] { throw platform::EAbort(); }, {}},
};

TEST_F(MailTest, StepThatThrowsIsShownAndTheLinkGoesOn) {
  Make(kCommands, 1000, &in, "Read");
  for (const Raised& c : kRaised) {
    MessageBoxLog boxes;
    // Cleared before the throwing handler is set, because clearing is a change of the queue as
    // well.
    in.Clear();
    bool thrown = false;
    in.OnChange = [&](TStringList::Change, int) {
      // Throws at the first change of the round and lets later ones pass. The line is in the queue
      // by the time the handler throws, which is why both lines are found there afterwards.
      if (!std::exchange(thrown, true)) c.raise();
    };
    ChildProcess peer(PeerPath(), PeerArgs({"--send", "BBS GET rn*", "--send", "BBS LAST", "--timeout", "30"}));
    // The thread's step takes the next line after the one whose step threw.
    ASSERT_TRUE(RunUntil([&] { return in.Count() == 2; }, 10000));
    in.OnChange = nullptr;
    EXPECT_EQ(in.Items(), (std::vector<std::string>{"BBS GET rn*", "BBS LAST"}));
    EXPECT_EQ(boxes.Texts(), c.shown);
    for (const auto& box : boxes.Boxes()) EXPECT_EQ(box.caption, "Tidewell");
    // Ends the tool now; it would otherwise run on until its timeout of 30 s.
    peer.Kill(SIGTERM);
    EXPECT_TRUE(peer.Wait(5000));
  }
}

// A thread whose own work fails (as a shutdown that cannot give its objects
// up would); it deletes itself.
class FailingThread : public platform::TThread {
 public:
  FailingThread(std::function<void()> fail, std::atomic<bool>& gone) : fail_(std::move(fail)), gone_(gone) {
    FreeOnTerminate = true;
  }
  // The flag lies in the test and is set from whichever thread deletes the object, so it is atomic
  // and has to outlive the thread.
  ~FailingThread() override { gone_ = true; }

 protected:
  void Execute() override { fail_(); }

 private:
  std::function<void()> fail_;
  std::atomic<bool>& gone_;
};

TEST_F(MailTest, ErrorOnTheThreadItselfIsShownByTheWindowThread) {
  for (const Raised& c : kRaised) {
    MessageBoxLog boxes;
    std::vector<bool> onWindowThread;
    // Notes for each box whether it was shown on the window thread, where it belongs even though
    // the error arose elsewhere.
    boxes.OnBox = [&](const MessageBoxLog::Box&) { onWindowThread.push_back(platform::Application::OnWindowThread()); };
    std::atomic<bool> gone{false};
    (new FailingThread(c.raise, gone))->Start();
    ASSERT_TRUE(RunUntil([&] { return gone.load(); }, 5000));
    // The error was handed over before the thread went.
    platform::Application::ProcessMessages();
    EXPECT_EQ(boxes.Texts(), c.shown);
    // One true is expected for each box shown, and an empty list for the silent abort.
    EXPECT_EQ(onWindowThread, std::vector<bool>(c.shown.size(), true));
  }
}

TEST_F(MailTest, MailboxWhoseMutexCannotBeMadeLeavesNoNameTaken) {
  // The slot's name fits; with "Semaphore" appended it is too long.
  const std::string name(255 - platform::ObjectNamePrefix().size() - 4, 'm');
  EXPECT_THROW(TMailbox(name, 10, &in, "Read"), platform::EAbort);
  EXPECT_FALSE(NameTaken(name));
}

// ---- two processes: Tidewell's mailboxes and the peer tool ----

TEST_F(MailTest, PeerToolExchangesLinesBothWays) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  const std::string c299(299, 'c'), d300(300, 'd'), a299(299, 'a'), b300(300, 'b');
  ChildProcess peer(PeerPath(), PeerArgs({"--send", "BBS SET TEMPDIR /tmp/x/", "--send", c299, "--send", d300,
                                          "--until", "last status", "--timeout", "30"}));
  ASSERT_TRUE(peer.Started());
  for (const auto& s : {std::string("Communication program started (Ftp) "), a299, b300, std::string("last status")})
    w->Post(s);
  int code = -1;
  // Messages are processed during the wait. The mailbox steps run through this thread, so a plain
  // wait would stop both directions until the timeout.
  EXPECT_TRUE(peer.Wait(20000, &code, [] { platform::Application::ProcessMessages(); }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(peer.Texts(), (std::vector<std::string>{"Communication program started (Ftp) ", a299, std::string(299, 'b'),
                                                    "last status"}));
  // The tool's end does not prove that its last command is already in the queue, so that is waited
  // for separately.
  EXPECT_TRUE(RunUntil([&] { return in.Count() == 3; }, 5000));
  EXPECT_EQ(in.Items(), (std::vector<std::string>{"BBS SET TEMPDIR /tmp/x/", c299, std::string(299, 'd')}));
  (void)r;
}

TEST_F(MailTest, TakenCommandLeavesNothingOfItInTheSharedBlock) {
  Make(kCommands, 1000, &in, "Read");
  const std::string line = "BBS SET PHONE 0201234 anna s3cret";
  ChildProcess peer(PeerPath(), PeerArgs({"--send", line, "--timeout", "30"}));
  // The mailbox's own thread has the steps run.
  ASSERT_TRUE(RunUntil([&] { return in.Count() == 1; }, 10000));
  EXPECT_EQ(in.Items(), std::vector<std::string>{line});
  // Opened while the mailbox still holds the block, so this shows the bytes it left behind and not
  // those of a new, zero-filled block.
  RawSlot slot(kCommands);
  EXPECT_EQ(std::vector<uint8_t>(slot.Bytes(), slot.Bytes() + 300), std::vector<uint8_t>(300, 0));
  peer.Kill(SIGTERM);
  EXPECT_TRUE(peer.Wait(5000));
}

TEST_F(MailTest, PeerToolFedOnStandardInputSeesTheCloseMarkerAfterTheLastLines) {
  TMailbox* r = Make(kCommands, 1000, &in, "Read");
  TMailbox* w = Make(kStatus, 100, &out, "Write");
  ChildProcess peer(PeerPath(), PeerArgs({"--until-close", "--timeout", "60"}));
  ASSERT_TRUE(peer.Started());
  peer.WriteLine("BBS OPEN x Data /srv/wx/");
  // An empty line is not sent, and the carriage return at the end of the next one is cut off, so
  // two commands arrive.
  peer.WriteLine("");
  peer.WriteLine("BBS GET RN*\r");
  EXPECT_TRUE(RunUntil([&] { return in.Count() == 2; }, 10000));
  EXPECT_EQ(in.Items(), (std::vector<std::string>{"BBS OPEN x Data /srv/wx/", "BBS GET RN*"}));

  w->Post("Communication program started (Ftp) ");
  // The tool must have taken one line before Close, or Close would send it neither the last lines
  // nor the marker.
  EXPECT_TRUE(RunUntil([&] { return w->DeliveredCount == 1; }, 10000));
  w->Post("Communication program stopped");
  w->Post("Non processed file: rn01.zip");
  // No TestClock is in force here, because the other side is a real process that needs real time
  // to read.
  const auto start = std::chrono::steady_clock::now();
  w->Close();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 2.0) << "Close waits 2 s after placing the marker";
  int code = -1;
  EXPECT_TRUE(peer.Wait(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(peer.Texts(),
            (std::vector<std::string>{"Communication program started (Ftp) ", "Communication program stopped",
                                      "Non processed file: rn01.zip", "-- close marker --"}));
  (void)r;
}

TEST_F(MailTest, PeerToolEndsWithItsExitCodeAndLeavesNoNameTaken) {
  enum Closed { None, Commands, Status };
  struct Case {
    std::vector<std::string> args;
    Closed closed;
    int code;
    std::vector<std::string> printed;
  };
  // The tool ends with 1 when its time runs out and with 2 for arguments it cannot use. A close
  // marker gives 0 if no text was awaited, but 2 if it comes before the text named by --until.
  const Case cases[] = {
      {{"--timeout", "0.3"}, None, 1, {}},
      {{"--bogus"}, None, 2, {}},
      {{"--timeout", "x"}, None, 2, {}},
      // A closed command slot takes no line and does not hold the peer up.
      {{"--send", "BBS GET x", "--timeout", "0.5"}, Commands, 1, {}},
      {{"--until", "done", "--timeout", "30"}, Status, 2, {"-- close marker --"}},
      {{"--timeout", "30"}, Status, 0, {"-- close marker --"}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RawSlot> slot;
    if (c.closed != None) {
      slot = std::make_unique<RawSlot>(c.closed == Commands ? kCommands : kStatus);
      // The marker stands in the slot before the tool starts, so the tool meets a link that is
      // already closed. The handle is kept to check afterwards that the marker was left in place.
      slot->Put(kMarker);
    }
    ChildProcess peer(PeerPath(), PeerArgs(c.args));
    int code = -1;
    EXPECT_TRUE(peer.Wait(10000, &code));
    EXPECT_EQ(code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(peer.Texts(), c.printed);
    if (slot) {
      EXPECT_EQ(slot->State(), MailboxSlot::Closed);
    }
  }

  // Stopped from outside, it still frees its names.
  ChildProcess peer(PeerPath(), PeerArgs({}));
  // Waits until both mutexes exist, which shows that the tool has opened its objects; a signal
  // sent earlier would not test that it frees them. TearDown then checks that the names are gone.
  EXPECT_TRUE(RunUntil([] { return NameTaken(kCommands + "Semaphore") && NameTaken(kStatus + "Semaphore"); }, 5000));
  peer.Kill(SIGTERM);
  int code = -1;
  EXPECT_TRUE(peer.Wait(5000, &code));
  EXPECT_EQ(code, 2);
}

}  // namespace
