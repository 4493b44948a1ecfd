// The command loop and the command language, one tick at a time.

#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "collection/TBBSmodule.h"
#include "platform/locale/DateTime.h"
#include "shell/TTrayIcon.h"
#include "shell/mail.h"
#include "support/TestDates.h"
#include "support/WindowFixture.h"
#include "support/ZipFiles.h"

using namespace platform;
using tidewell_test::At;

namespace {

// Drives the command loop of the window W by hand: lines are put in the FromPresentation queue,
// W->Command is called as its timer would call it, and the effects are read from W, BBSmodule, the
// queue and the log. A SET line is handled and removed within one tick, while a GET or LAST line
// stays queued, stops the command timer and starts DialTimer. That state lasts into the next case,
// so tables whose lines may start a collection call ResetLoop between cases. The later tests cover
// AbortCheck, which looks through the whole queue before a line is run, password masking, and
// lines arriving through the shared-memory slot.
class CommandLoop : public tidewell_test::WindowFixture {
 protected:
  // Runs one tick with the lines queued; returns the level-0 answers logged.
  std::vector<std::string> Tick(const std::vector<std::string>& lines) {
    // A GET or LAST line from an earlier tick would still be at the head and be taken in place of
    // the new lines.
    W->FromPresentation->Clear();
    Queue(lines);
    const size_t before = Logged().size();
    W->Command(W->Timer.get());
    const auto log = Logged();
    // The result is whatever the log gained during the tick, so it holds just the answers as long
    // as DebugLevel keeps traces out. The min keeps the start iterator inside the log should it be
    // shorter after the tick than before.
    return std::vector<std::string>(log.begin() + static_cast<long>(std::min(before, log.size())), log.end());
  }
  // Undoes what a started collection leaves behind: command timer off, DialTimer on, Afsluiten
  // disabled and Disconnect enabled. Without it, the next GET or LAST line would be met with the
  // timer off and do nothing.
  void ResetLoop() {
    W->Timer->SetEnabled(true);
    BBSmodule->DialTimer->SetEnabled(false);
    W->SetButtons(true, false);
  }
};

// The rows share one BBSmodule and build on each other, so their order matters. The second PHONE
// line has no password and must empty the "s3cret" left by the first; FTPMODE without a word must
// switch off the passive mode set just before it.
TEST_F(CommandLoop, EveryLineOfTheLanguage) {
  struct Case {
    const char* line;
    // True for a line that is still queued after its tick. Each row here has false; GET and LAST,
    // which stay, have their own test below.
    bool stays;
    const char* answer;  // level-0 answer, or nullptr
    std::function<void(CommandLoop*)> check;
  };
  // Two kinds of refusal are told apart. A known first word with an unusable rest gives "Command
  // not implemented", as for "BBS GET, x", where the comma stays part of the word. An unknown
  // first word gives "Unknown command received", and a leading tab is enough for that, since it is
  // not skipped as a separator. Both answers repeat the line unchanged, blanks and tabs included.
  const Case cases[] = {
      {"BBS SET PHONE 0201234 anna s3cret", false, nullptr,
       [](CommandLoop*) {
         EXPECT_EQ(BBSmodule->FtpUser, "anna");
         EXPECT_EQ(BBSmodule->FtpPassword, "s3cret");
       }},
      {"BBS SET PHONE 0201234 anna", false, nullptr, [](CommandLoop*) { EXPECT_EQ(BBSmodule->FtpPassword, ""); }},
      {"bbs set proxyserver proxy.example", false, nullptr,
       [](CommandLoop*) { EXPECT_EQ(BBSmodule->ProxyServer, "proxy.example"); }},
      {"BBS SET FTPMODE Passive", false, nullptr, [](CommandLoop*) { EXPECT_TRUE(BBSmodule->PassiveMode); }},
      {"BBS SET FTPMODE", false, nullptr, [](CommandLoop*) { EXPECT_FALSE(BBSmodule->PassiveMode); }},
      {"BBS SET FTPMODE active", false, nullptr, [](CommandLoop*) { EXPECT_FALSE(BBSmodule->PassiveMode); }},
      {"BBS SET TEMPDIR \"/tmp/down load\"", false, nullptr,
       [](CommandLoop*) { EXPECT_EQ(BBSmodule->TempDir, "/tmp/down load"); }},
      {"BBS SET SOURCEDIR x:\\src", false, nullptr, nullptr},
      {"BBS SET DESTDIR /archive", false, nullptr, [](CommandLoop*) { EXPECT_EQ(frmCommBBS->DestDir, "/archive"); }},
      {"BBS SET FOO bar", false, "Command not implemented: BBS SET FOO bar", nullptr},
      {"BBS SET", false, "Command not implemented: BBS SET", nullptr},
      {"BBS", false, "Command not implemented: BBS", nullptr},
      {"BBS FETCH x", false, "Command not implemented: BBS FETCH x", nullptr},
      {"BBS GET, x", false, "Command not implemented: BBS GET, x", nullptr},
      {"MINI 1 2", false, "Command not implemented: MINI 1 2", nullptr},
      {"meet", false, "Command not implemented: meet", nullptr},
      {"ABORT", false, nullptr, nullptr},
      {"   ", false, "Unknown command received from Olvarine:    ", nullptr},
      {"HELLO world", false, "Unknown command received from Olvarine: HELLO world", nullptr},
      {"\tBBS SET", false, "Unknown command received from Olvarine: \tBBS SET", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetLoop();
    const auto answers = Tick({c.line});
    EXPECT_EQ(Queue().empty(), !c.stays);
    if (c.answer)
      EXPECT_EQ(answers, std::vector<std::string>{c.answer});
    else
      EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(W->Timer->Enabled()) << "the loop runs on";
    if (c.check) c.check(this);
  }
}

TEST_F(CommandLoop, GetAndLastStartACollection) {
  // With an empty TempDir the tick would answer "No download directory set", and the check for no
  // answers would fail.
  BBSmodule->TempDir = dir_->Path();
  for (const char* line : {"bbs get rn*.zip", "BBS LAST rnddmmuu.zip 1 30 5"}) {
    SCOPED_TRACE(line);
    ResetLoop();
    // A value other than zero, so that the reset to 0 at the start of a collection can be seen.
    BBSmodule->Attempts = 7;
    EXPECT_TRUE(Tick({line}).empty());
    EXPECT_EQ(Queue(), std::vector<std::string>{line}) << "the line stays for the collection";
    EXPECT_FALSE(W->Timer->Enabled());
    EXPECT_TRUE(BBSmodule->DialTimer->Enabled());
    EXPECT_EQ(BBSmodule->Attempts, 0);
    EXPECT_FALSE(W->Afsluiten->isEnabled());
    EXPECT_TRUE(W->Disconnect->isEnabled());
    // Met again while the timer is off: nothing happens.
    BBSmodule->DialTimer->SetEnabled(false);
    // CommandBBS is called directly with the command timer still off from the tick above.
    // DialTimer was switched off first, so a second start of the same line would show as DialTimer
    // being on again.
    W->CommandBBS(line);
    EXPECT_FALSE(BBSmodule->DialTimer->Enabled());
    EXPECT_EQ(Queue().size(), 1u);
  }
  // These values come from the LAST line, the second of the loop: the product, then 1 hour and 30
  // minutes as the step, then 5 as the count.
  EXPECT_EQ(BBSmodule->Product, "rnddmmuu.zip");
  EXPECT_EQ(BBSmodule->LastCount, 5);
  EXPECT_DOUBLE_EQ(BBSmodule->LastStep, EncodeTime(1, 30, 0, 0));
}

// The missing directory is reported, but it does not hold the collection back: DialTimer is
// started all the same.
TEST_F(CommandLoop, ACollectionWithoutADownloadDirectorySaysSo) {
  BBSmodule->TempDir = "";
  for (const char* line : {"BBS GET rn*.zip", "BBS LAST rnddmmuu.zip 1 30 5"}) {
    SCOPED_TRACE(line);
    ResetLoop();
    EXPECT_EQ(Tick({line}), std::vector<std::string>{"No download directory set"});
    EXPECT_TRUE(BBSmodule->DialTimer->Enabled());
  }
}

// Hours and minutes are floored separately, each to a multiple of its own number, and not as one
// combined step. At 14:37 with 6 and 20, hour 14 becomes 12 and minute 37 becomes 20, giving
// 12:20; whole steps of 6:20 from midnight would give 12:40. A zero for the hours keeps the
// current hour, and a zero for the minutes gives minute 0, so 0 and 0 give 14:00 with a step of 0.
TEST_F(CommandLoop, LastFloorsTheCurrentTime) {
  struct Case {
    int hours, minutes;
    TDateTime now, lastTime, lastStep;
  };
  const Case cases[] = {
      {3, 0, At(2001, 6, 15, 14, 37, 25, 250), At(2001, 6, 15, 12, 0, 0), EncodeTime(3, 0, 0, 0)},
      {0, 15, At(2001, 6, 15, 14, 37, 25, 250), At(2001, 6, 15, 14, 30, 0), EncodeTime(0, 15, 0, 0)},
      {1, 30, At(2001, 6, 15, 14, 37, 25, 250), At(2001, 6, 15, 14, 30, 0), EncodeTime(1, 30, 0, 0)},
      {6, 0, At(2001, 6, 15, 5, 10, 0), At(2001, 6, 15, 0, 0, 0), EncodeTime(6, 0, 0, 0)},
      {0, 0, At(2001, 6, 15, 14, 37, 25, 250), At(2001, 6, 15, 14, 0, 0), 0},
      {6, 20, At(2001, 6, 15, 14, 37, 21), At(2001, 6, 15, 12, 20, 0), EncodeTime(6, 20, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hours) + "," + std::to_string(c.minutes));
    ResetLoop();
    // The clock must be set before the tick, because LastTime is worked out from the current time
    // while the LAST line is handled.
    clock_->Set(c.now);
    Tick({"BBS LAST tkdduu " + std::to_string(c.hours) + " " + std::to_string(c.minutes) + " 3"});
    EXPECT_EQ(DateTimeToIso(BBSmodule->LastTime), DateTimeToIso(c.lastTime));
    EXPECT_EQ(DateTimeToIso(BBSmodule->LastStep), DateTimeToIso(c.lastStep));
  }
}

// Hours must lie within 0 to 23 and minutes within 0 to 59, all numbers must be readable, and the
// count may not be left out. A line that breaks this is removed with one message box and starts no
// collection, unlike a good LAST line, which stays queued.
TEST_F(CommandLoop, UnusableLastLineIsDeletedWithAnError) {
  for (const char* line :
       {"BBS LAST x 24 0 3", "BBS LAST x 0 60 3", "BBS LAST x three 0 3", "BBS LAST x 1 0", "BBS LAST x -1 0 3"}) {
    SCOPED_TRACE(line);
    ResetLoop();
    boxes_->Clear();
    // A marker that must survive: a refused line may not leave its product "x" behind.
    BBSmodule->Product = "before";
    // The second line shows that just the bad line is deleted and that the tick ends there,
    // without going on to the next one.
    Tick({line, "BBS SET TEMPDIR /next"});
    EXPECT_EQ(Queue(), std::vector<std::string>{"BBS SET TEMPDIR /next"});
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_TRUE(W->Timer->Enabled());
    EXPECT_FALSE(BBSmodule->DialTimer->Enabled());
    EXPECT_TRUE(W->Afsluiten->isEnabled());
    EXPECT_EQ(BBSmodule->Product, "before");
    W->Command(W->Timer.get());
    EXPECT_EQ(BBSmodule->TempDir, "/next") << "the next tick takes the next line";
  }
}

TEST_F(CommandLoop, AbortCheckEmptiesTheQueue) {
  // High enough for traces to be logged, so that the missing "Command: " trace further down proves
  // that no line was run.
  W->DebugLevel = 40;
  // An empty queue: nothing is logged, not even AbortCheck's lines.
  const size_t before = Logged().size();
  W->Command(W->Timer.get());
  EXPECT_EQ(Logged().size(), before);

  // ABORT is last in the queue, yet the two lines before it are dropped without being run, because
  // the queue is searched before its head is taken.
  Tick({"BBS SET TEMPDIR /x", "BBS GET rn*.zip", "ABORT"});
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(LoggedIndex("Command: "), -1);
  EXPECT_NE(BBSmodule->TempDir, "/x");

  // EXIT alone is left alone by AbortCheck.
  Queue({"BBS SET TEMPDIR /y", "EXIT"});
  EXPECT_FALSE(W->AbortCheck());
  EXPECT_EQ(Queue().size(), 2u);
  W->FromPresentation->Clear();
  // Once an ABORT is present, any EXIT lines, here "EXIT" and "exit now", are reduced to a single
  // "Exit" and the rest goes. The wish to end the program thus outlives the abort.
  Queue({"ABORT", "EXIT", "exit now", "BBS GET x"});
  EXPECT_TRUE(W->AbortCheck());
  EXPECT_EQ(Queue(), std::vector<std::string>{"Exit"});
}

TEST_F(CommandLoop, AbortWithExitEndsTheProgramInTheSameTick) {
  // AbortCheck leaves one "Exit" in the queue, and the same tick goes on to run it, which is why
  // the queue ends up empty.
  Tick({"BBS GET rn*.zip", "EXIT", "ABORT"});
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(W->CloseRequested);
  // CloseRequested is set within the tick, but the closing itself finishes later, so the test has
  // to wait for Closed.
  ASSERT_TRUE(tidewell_test::RunUntil([this] { return W->Closed(); }, 5000));
  EXPECT_TRUE(Logged("Communication program stopped"));
}

TEST_F(CommandLoop, ExitEndsTheProgramAndLaterTicksDoNothing) {
  Tick({"EXIT", "BBS SET TEMPDIR /late"});
  EXPECT_TRUE(W->CloseRequested);
  EXPECT_EQ(Queue(), std::vector<std::string>{"BBS SET TEMPDIR /late"});
  W->Command(W->Timer.get());
  // The fallback equals the forbidden value, so a BBSmodule that is already gone at this point
  // fails the test instead of passing unnoticed.
  EXPECT_NE(BBSmodule ? BBSmodule->TempDir : std::string("/late"), "/late");
  ASSERT_TRUE(tidewell_test::RunUntil([this] { return W->Closed(); }, 5000));
}

// The two directories are compared without regard to case but otherwise character by character.
// The check is made when DESTDIR arrives, so the order of the two SET lines decides whether an
// equal directory is dropped.
TEST_F(CommandLoop, DestDirEqualToTempDirIsDropped) {
  Tick({"BBS SET TEMPDIR C:\\Data\\Temp"});
  Tick({"BBS SET DESTDIR c:\\data\\temp"});
  EXPECT_EQ(W->DestDir, "");
  Tick({"BBS SET DESTDIR c:\\data\\temp\\"});
  EXPECT_EQ(W->DestDir, "c:\\data\\temp\\") << "a trailing backslash differs";
  // With TempDir empty the same DESTDIR is accepted; the TEMPDIR line that follows makes the two
  // equal without clearing DestDir.
  BBSmodule->TempDir = "";
  Tick({"BBS SET DESTDIR c:\\data\\temp"});
  Tick({"BBS SET TEMPDIR C:\\Data\\Temp"});
  EXPECT_EQ(W->DestDir, "c:\\data\\temp") << "only DESTDIR compares";
}

TEST_F(CommandLoop, TracesMaskThePassword) {
  W->DebugLevel = 30;
  Tick({"BBS SET PHONE dial anna s3cret"});
  // The mask is eight asterisks whatever the length of the password; "s3cret" has six characters.
  EXPECT_TRUE(Logged("Command: BBS SET PHONE dial anna ********"));
  EXPECT_TRUE(Logged("Command: BBS SET PHONE dial anna ********..."));
  for (const auto& l : Logged()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  Tick({"BBS SET FTPMODE passive"});
  Tick({"BBS SET FTPMODE"});
  EXPECT_TRUE(Logged("FTP mode passive"));
  EXPECT_TRUE(Logged("FTP mode normal "));
}

// Each line through every place where a command line shows: the queue pane,
// the traces, the answer, and with the answer the outgoing line, the status
// bar and the tray tip.
TEST_F(CommandLoop, PasswordOfAPhoneLineIsMaskedWhereverTheLineShowsAndNothingElse) {
  // At this level the "Command: " trace is logged, which the search for the masked line below
  // depends on.
  W->DebugLevel = 20;
  struct Case {
    std::string line, shown;
    const char* answer;               // the start of the level-0 answer, or nullptr
    std::vector<std::string> hidden;  // no part of the password may show
  };
  // The mask runs from the start of the password to the end of the line, so "pa55 w0rd" without
  // quotes becomes one mask and the extra "x" of the MINI line disappears too. An empty quoted
  // phone number still counts as a word, which keeps anna in the user's place. Masking also
  // reaches lines that the loop refuses, because their answers repeat the line.
  const Case cases[] = {
      {"BBS SET PHONE dial anna s3cret", "BBS SET PHONE dial anna ********", nullptr, {"s3cret"}},
      {"BBS SET PHONE dial anna pa55\tw0rd", "BBS SET PHONE dial anna ********", nullptr, {"pa55", "w0rd"}},
      {"BBS SET PHONE dial anna pa55\rw0rd\r", "BBS SET PHONE dial anna ********", nullptr, {"pa55", "w0rd", "\r"}},
      {"BBS SET PHONE dial anna pa55 w0rd", "BBS SET PHONE dial anna ********", nullptr, {"pa55", "w0rd"}},
      {"BBS SET PHONE \"\" anna \"pa55 w0rd\"", "BBS SET PHONE \"\" anna ********", nullptr, {"pa55", "w0rd"}},
      {"bbs \"set\" \"Phone\" dial anna s3cret", "bbs \"set\" \"Phone\" dial anna ********", nullptr, {"s3cret"}},
      // Words that the command loop does not take as a PHONE line.
      {"BBS SET PHONE\t0201 anna s3cret", "BBS SET PHONE\t0201 anna ********", "Command not implemented: ", {"s3cret"}},
      {"BBS\tSET PHONE 0201 anna s3cret",
       "BBS\tSET PHONE 0201 anna ********",
       "Unknown command received from Olvarine: ",
       {"s3cret"}},
      {"MINI Set Phone 0201 anna s3cret x",
       "MINI Set Phone 0201 anna ********",
       "Command not implemented: ",
       {"s3cret", " x"}},
      // No password, or no PHONE right after SET: the line shows whole.
      {"BBS SET PHONE dial anna", "BBS SET PHONE dial anna", nullptr, {}},
      {"BBS SET PHONE", "BBS SET PHONE", nullptr, {}},
      {"BBS SET FOO phone x y z", "BBS SET FOO phone x y z", "Command not implemented: ", {}},
      {"BBS SET TEMPDIR phone /data a b", "BBS SET TEMPDIR phone /data a b", nullptr, {}},
      {"BBS SET PHONEBOOK dial anna x", "BBS SET PHONEBOOK dial anna x", "Command not implemented: ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetLoop();
    W->FromPresentation->Clear();
    Queue({c.line});
    // An assertion that stops the test, since item(0) is dereferenced next.
    ASSERT_EQ(W->ListBoxQue->count(), 1);
    const std::string pane = W->ListBoxQue->item(0)->text().toStdString();
    EXPECT_EQ(pane, c.shown);
    const size_t before = Logged().size(), sentBefore = Outgoing().size();
    W->Command(W->Timer.get());
    const auto log = Logged();
    const std::vector<std::string> lines(log.begin() + static_cast<long>(before), log.end());
    const auto out = Outgoing();
    const std::vector<std::string> sent(out.begin() + static_cast<long>(sentBefore), out.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Command: " + c.shown), lines.end());
    // Gathers each place where the line can be seen, so that the password parts are searched for
    // in all of them at once. The parts are separate fragments because a mask covering half of the
    // password would still show the other half.
    std::vector<std::string> shown = lines;
    shown.insert(shown.end(), sent.begin(), sent.end());
    shown.push_back(W->StatusText());
    shown.push_back(W->TrayIcon->Tip);
    shown.push_back(pane);
    if (c.answer) {
      const std::string answer = c.answer + c.shown;
      EXPECT_NE(std::find(lines.begin(), lines.end(), answer), lines.end());
      EXPECT_EQ(sent, std::vector<std::string>{answer});
      EXPECT_EQ(W->TrayIcon->Tip, answer);
    }
    for (const std::string& part : c.hidden)
      for (const std::string& l : shown) EXPECT_EQ(l.find(part), std::string::npos) << l;
  }
}

// A presentation program ported from Windows names the download directory in
// its code page; the directory on disk is named in UTF-8.
TEST_F(CommandLoop, DirectoryNamedInTheWindowsCodePageIsTheDirectoryOnDisk) {
  // The same name in two encodings: the accented letter is two bytes in UTF-8 and the single byte
  // E9 in the code page.
  const std::string onDisk = dir_->File("d\u00e9l"), sent = dir_->File("d\xe9l");
  ASSERT_TRUE(std::filesystem::create_directory(onDisk));
  TSharedMem slot("Mailbox-PresToComm", MailboxSlot::Size);
  TMutex mutex("Mailbox-PresToCommSemaphore");
  uint8_t buffer[MailboxSlot::Size];
  mutex.Wait(-1);
  MailboxSlot::Write(static_cast<uint8_t*>(slot.View), "BBS SET TEMPDIR " + sent, buffer);
  mutex.Release();
  W->FromPresentation->Poll();
  W->Command(W->Timer.get());
  EXPECT_EQ(BBSmodule->TempDir, onDisk);
  // Processing a real archive shows that the converted TempDir also serves to open files;
  // ReceivedFiles gets the bare file name, without the directory.
  tidewell_test::MakeZip(onDisk + "/wk01.zip", {{"WK01.INF", std::string(80, 'w')}});
  W->ReceivedFiles->Add("wk01.zip");
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_TRUE(Logged("Processing text short range  (WK01)"));
}

// A full queue holds 1000 lines. An ordinary line that arrives then is dropped, while ABORT or
// EXIT takes the place of the newest ordinary line behind the head. If there is none, ABORT
// replaces an EXIT and EXIT replaces an ABORT. The head is spared because a collection may be
// working on it.
TEST_F(CommandLoop, FullQueueKeepsAbortAndExitWithoutMovingTheHead) {
  // The peer's side of the command slot.
  TSharedMem slot("Mailbox-PresToComm", MailboxSlot::Size);
  TMutex mutex("Mailbox-PresToCommSemaphore");
  uint8_t buffer[MailboxSlot::Size];
  // Writes one line under the mutex, as the peer does, and releases it before Poll moves the line
  // into the queue.
  auto arrive = [&](const std::string& line) {
    mutex.Wait(-1);
    MailboxSlot::Write(static_cast<uint8_t*>(slot.View), line, buffer);
    mutex.Release();
    W->FromPresentation->Poll();
  };
  auto lines = [](int n, const std::string& text) { return std::vector<std::string>(static_cast<size_t>(n), text); };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> queued;  // 1000 lines
    std::string arriving;
    std::vector<std::string> after;  // the queue after the line arrived
    std::vector<std::string> afterAbortCheck;
  };
  std::vector<std::string> numbered;
  for (int i = 0; i < 1000; ++i) numbered.push_back("BBS GET p" + std::to_string(i));
  // "BBS GET p999", the newest line, gives up its place, and the abort goes to the end.
  std::vector<std::string> numberedAfter(numbered.begin(), numbered.end() - 1);
  numberedAfter.push_back("abort");
  const Case cases[] = {
      {"the newest ordinary line goes", numbered, "abort", numberedAfter, {}},
      {"an ordinary line is dropped", numbered, "MINI", numbered, numbered},
      {"behind the EXIT lines",
       join(join({"BBS GET a"}, lines(500, "BBS SET TEMPDIR /t")), lines(499, "EXIT")),
       "  Abort now",
       join(join(join({"BBS GET a"}, lines(499, "BBS SET TEMPDIR /t")), lines(499, "EXIT")), {"  Abort now"}),
       {"Exit"}},
      {"the head stays; ABORT replaces an EXIT",
       join({"BBS GET a"}, lines(999, "EXIT")),
       "ABORT",
       join(join({"BBS GET a"}, lines(998, "EXIT")), {"ABORT"}),
       {"Exit"}},
      {"EXIT replaces an ABORT", lines(1000, "ABORT"), "exit", join(lines(999, "ABORT"), {"exit"}), {"Exit"}},
      {"an EXIT already queued", join({"BBS GET a"}, lines(999, "EXIT")), "EXIT",
       join({"BBS GET a"}, lines(999, "EXIT")), join({"BBS GET a"}, lines(999, "EXIT"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W->FromPresentation->Clear();
    Queue(c.queued);
    ASSERT_EQ(Queue().size(), 1000u);
    arrive(c.arriving);
    // The slot must be emptied even when the line itself was dropped.
    EXPECT_EQ(MailboxSlot::State(static_cast<uint8_t*>(slot.View)), MailboxSlot::Empty);
    EXPECT_TRUE(Queue() == c.after);
    EXPECT_EQ(W->ListBoxQue->count(), static_cast<int>(c.after.size()));
    // Called directly instead of through a tick, so that no queued line is run and the queue can
    // be compared as AbortCheck leaves it.
    W->AbortCheck();
    EXPECT_TRUE(Queue() == c.afterAbortCheck);
  }
}

}  // namespace
