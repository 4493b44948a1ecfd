// The main window: start-up state, the log's routing, the debug file, the
// saved log, the close query and the close handler, the tray callback.

#include <gtest/gtest.h>

#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/ui/Console.h"
#include "platform/ui/SaveDialog.h"
#include "shell/TTrayIcon.h"
#include "shell/mail.h"
#include "support/WindowFixture.h"

using namespace platform;
using tidewell_test::RunFor;
using tidewell_test::RunUntil;

namespace {

const char* const kStartLine = "Communication program started (Ftp) ";

struct Probe : TMessageTarget {
  int seen = 0;
  void WndProc(TMessage&) override { ++seen; }
};

class MainWindow : public tidewell_test::WindowFixture {};

TEST_F(MainWindow, StartsHiddenBehindTheTrayIcon) {
  EXPECT_FALSE(W->isVisible());
  ASSERT_NE(W->TrayIcon, nullptr);
  EXPECT_TRUE(W->TrayIcon->Visible);
  const auto log = Logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], kStartLine);
  EXPECT_EQ(log[1], "wininet.dll cannot be loaded");
  EXPECT_EQ(W->LogLine(0), std::string("37:25 ") + kStartLine);
  EXPECT_EQ(W->TrayIcon->Tip, kStartLine);
  EXPECT_EQ(W->StatusText(), kStartLine);
  EXPECT_EQ(Outgoing(), std::vector<std::string>{kStartLine});
  EXPECT_TRUE(W->Timer->Enabled());
  EXPECT_EQ(W->windowTitle().toStdString(), "Tidewell");
  EXPECT_EQ(W->Left(), 100);
  EXPECT_EQ(W->Top(), 100);
  EXPECT_EQ(W->Width(), 600);
  EXPECT_EQ(W->Height(), 400);
  EXPECT_TRUE(W->Dialoog->isChecked() && W->Wachtrij->isChecked() && W->Voortgang->isChecked());
  EXPECT_FALSE(W->Modem->isChecked() || W->Modem->isVisible() || W->Knoppen->isChecked() || W->Knoppen->isVisible());
  EXPECT_TRUE(W->Afsluiten->isEnabled());
  EXPECT_FALSE(W->Disconnect->isEnabled());
}

TEST_F(MainWindow, RoutesEachLevel) {
  struct Route {
    int debugLevel, level;
    bool listed, status, sent;
  };
  const Route routes[] = {
      {0, -1, true, false, false},  {0, 0, true, true, true},  {0, 1, false, false, false},
      {0, 40, false, false, false}, {5, 5, true, true, false}, {5, -1, true, false, false},
      {40, 40, true, true, false},  {40, 0, true, true, true},
  };
  // Headless, the listed lines also go to standard error.
  std::vector<std::string> console;
  SetConsoleRecorder([&](const std::string& line) { console.push_back(line); });
  int n = 0;
  for (const Route& r : routes) {
    SCOPED_TRACE("debug " + std::to_string(r.debugLevel) + " level " + std::to_string(r.level));
    console.clear();
    W->DebugLevel = r.debugLevel;
    W->SetStatusText("before");
    W->TrayIcon->SetTip("tip before");
    const std::string text = "line " + std::to_string(++n);
    const size_t sentBefore = Outgoing().size();
    Probe probe;
    PostMessage(&probe, WM_USER);
    W->AddToLog(text, r.level);
    EXPECT_EQ(probe.seen, 1) << "every call lets messages run";
    EXPECT_EQ(Logged().back() == text, r.listed);
    EXPECT_EQ(W->StatusText() == text, r.status);
    EXPECT_EQ(Outgoing().size() == sentBefore + 1 && Outgoing().back() == text, r.sent);
    EXPECT_EQ(W->TrayIcon->Tip == text, r.sent);
    EXPECT_EQ(console, r.listed ? std::vector<std::string>{W->LogLine(W->LogCount() - 1)} : std::vector<std::string>{});
  }
  tidewell_test::InstallProcessDefaults();
}

// The same line logged again leaves the bar showing it, also after anything
// else (a menu's status tip, a cleared message) showed on the bar between.
TEST_F(MainWindow, TheSameStatusTextShowsAgainAfterAnotherMessage) {
  for (const auto& between : std::vector<std::function<void()>>{[&] { W->StatusBar->clearMessage(); },
                                                                [&] { W->StatusBar->showMessage("a status tip"); }}) {
    W->AddToLog("Collect file: rn01.zip", 0);
    ASSERT_EQ(W->StatusText(), "Collect file: rn01.zip");
    between();
    W->AddToLog("Collect file: rn01.zip", 0);
    EXPECT_EQ(W->StatusText(), "Collect file: rn01.zip");
  }
}

TEST_F(MainWindow, EmptyTextDoesNothing) {
  const int before = W->LogCount();
  Probe probe;
  PostMessage(&probe, WM_USER);
  W->AddToLog("", 0);
  EXPECT_EQ(probe.seen, 0);
  EXPECT_EQ(W->LogCount(), before);
  EXPECT_EQ(Outgoing().size(), 1u);
}

TEST_F(MainWindow, KeepsTheNewest500Lines) {
  W->WissenClick(W);
  EXPECT_EQ(W->LogCount(), 0);
  EXPECT_EQ(W->StatusText(), kStartLine) << "Clear leaves the status bar";
  for (int i = 1; i <= 501; ++i) W->AddToLog("line " + std::to_string(i), -1);
  const auto log = Logged();
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front(), "line 2");
  EXPECT_EQ(log.back(), "line 501");
  // Shown, the list selects its newest line, also one logged while it was
  // hidden, and follows each new one.
  SendMessage(W, W->TrayIcon->CallbackMessage, 0, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(W->ListBoxBBS->isVisible());
  EXPECT_EQ(W->ListBoxBBS->currentIndex().row(), 499);
  W->AddToLog("line 502", -1);
  EXPECT_TRUE(
      RunUntil([&] { return W->ListBoxBBS->currentIndex().data().toString().toStdString() == W->LogLine(499); }, 2000));
  EXPECT_EQ(W->ListBoxBBS->currentIndex().row(), 499);
  EXPECT_EQ(W->ListBoxBBS->selectionModel()->selectedIndexes(), QModelIndexList{W->ListBoxBBS->currentIndex()});
  ASSERT_EQ(W->ListBoxBBS->model()->rowCount(), 500);
  EXPECT_EQ(W->ListBoxBBS->model()->index(0, 0).data().toString().toStdString(), W->LogLine(0));
  EXPECT_EQ(Logged().front(), "line 3");
}

TEST_F(MainWindow, FullOutgoingQueueDropsForThePeerOnly) {
  for (int i = 0; i < 150; ++i) W->AddToLog("status " + std::to_string(i), 0);
  EXPECT_EQ(Outgoing().size(), 100u);
  EXPECT_EQ(Logged().back(), "status 149");
  EXPECT_EQ(W->TrayIcon->Tip, "status 149");
}

TEST_F(MainWindow, ClosingLinesTakeThePlaceOfTheOldestWaitingLines) {
  W->ToPresentation->Poll();  // the start line stands in the slot; no peer takes it
  ASSERT_TRUE(W->ToPresentation->Pending);
  for (int i = 0; i < 150; ++i) W->AddToLog("status " + std::to_string(i), 0);
  const std::vector<std::string> closing = {"Data collection completed 14:37:25",
                                            "Data collection and processing completed 14:37:25",
                                            "No data collected (14:37:25) ", "Communication program stopped"};
  std::vector<std::string> expected = {kStartLine};
  for (int i = 0; i < 99; ++i) expected.push_back("status " + std::to_string(i));
  for (size_t n = 0; n < closing.size(); ++n) {
    W->AddToLog(closing[n], 0);
    W->AddToLog("after " + std::to_string(n), 0);  // dropped
    expected.erase(expected.begin() + 1);
    expected.push_back(closing[n]);
    EXPECT_EQ(Outgoing(), expected) << closing[n];
  }
  // A queue of closing lines behind the head: the oldest of them goes.
  for (int i = 0; i < 95; ++i) W->AddToLog("Data collection completed " + std::to_string(i), 0);
  W->AddToLog("Communication program stopped", 0);
  const auto out = Outgoing();
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out[0], kStartLine);
  EXPECT_EQ(out[1], "Data collection and processing completed 14:37:25");
  EXPECT_EQ(out[99], "Communication program stopped");
}

// Lines that report a failure are kept as the closing lines are: they take
// the place of the oldest ordinary line (then of the oldest failure line),
// never that of a closing line, and a closing line takes theirs only when no
// ordinary line waits.
TEST_F(MainWindow, FailureLinesTakeThePlaceOfOrdinaryLinesButNotOfClosingLines) {
  W->ToPresentation->Poll();  // the start line stands in the slot; no peer takes it
  ASSERT_TRUE(W->ToPresentation->Pending);
  for (int i = 0; i < 99; ++i) W->AddToLog("status " + std::to_string(i), 0);
  const std::vector<std::string> failures = {"Error: Product RN01 not imported: NlRadar.DB: attempt to write",
                                             "Error while collecting file: rn02.zip", "Non processed file: rn03.zip",
                                             "No download directory set"};
  std::vector<std::string> expected = {kStartLine};
  for (int i = 0; i < 99; ++i) expected.push_back("status " + std::to_string(i));
  for (const std::string& f : failures) {
    W->AddToLog(f, 0);
    W->AddToLog("after it", 0);  // dropped
    expected.erase(expected.begin() + 1);
    expected.push_back(f);
    EXPECT_EQ(Outgoing(), expected) << f;
  }
  // Only failure and closing lines wait: a closing line takes the oldest
  // failure line's place, a failure line the oldest failure line's.
  for (int i = 0; i < 95; ++i) W->AddToLog("Error " + std::to_string(i), 0);
  W->AddToLog("Data collection completed 14:37:25", 0);
  auto out = Outgoing();
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out[1], failures[1]);
  EXPECT_EQ(out[99], "Data collection completed 14:37:25");
  W->AddToLog("Error: last", 0);
  out = Outgoing();
  EXPECT_EQ(out[1], failures[2]);
  EXPECT_EQ(out[98], "Data collection completed 14:37:25");
  EXPECT_EQ(out[99], "Error: last");
  // Behind closing lines only, a failure line is dropped.
  for (int i = 0; i < 99; ++i) W->AddToLog("Data collection completed " + std::to_string(i), 0);
  W->AddToLog("Error: not sent", 0);
  out = Outgoing();
  EXPECT_EQ(std::count(out.begin(), out.end(), "Error: not sent"), 0);
  EXPECT_EQ(out[99], "Data collection completed 98");
}

TEST_F(MainWindow, ReadsTheDebugFile) {
  struct Case {
    const char* content;
    int level;
  };
  const Case cases[] = {
      {"debug=30\n", 30},          {"DEBUG= 5\n", 0},
      {"DEBUG=-3\n", 0},           {"X=7 DEBUG=30\n", 7},
      {"DEBUG=5\nDEBUG=12\n", 12}, {"DEBUG=40\r\nother\r\n", 40},
      {"nothing here\n", 0},       {"", 0},
  };
  const std::string file = ProgramFileStem() + "dbg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFileBytes(file, c.content));
    W->WissenClick(W);
    W->ReadDebugLevel();
    EXPECT_EQ(W->DebugLevel, c.level);
    EXPECT_EQ(Logged(), c.level >= 1 ? std::vector<std::string>{"Debug: " + std::to_string(c.level)}
                                     : std::vector<std::string>{});
  }
  // A line longer than 79 characters is read in pieces of its own.
  ASSERT_TRUE(WriteFileBytes(file, std::string(79, 'x') + "DEBUG=12\n"));
  W->ReadDebugLevel();
  EXPECT_EQ(W->DebugLevel, 12);
  ASSERT_TRUE(WriteFileBytes(file, std::string(75, 'x') + "DEBUG=123\n"));
  W->ReadDebugLevel();
  EXPECT_EQ(W->DebugLevel, 0) << "the keyword split between two pieces";
  DeleteFile(file);
  W->WissenClick(W);
  W->ReadDebugLevel();
  EXPECT_EQ(W->DebugLevel, 0);
  EXPECT_TRUE(Logged().empty()) << "no debug file, no line";
}

TEST_F(MainWindow, SavesTheLogWithCrLf) {
  const std::string target = dir_->File("saved.txt");
  SaveDialogOptions seen;
  SetSaveDialogChooser([&](const SaveDialogOptions& o, std::string& chosen) {
    seen = o;
    chosen = target;
    return true;
  });
  W->OpslaanClick(W);
  std::string data;
  ASSERT_TRUE(ReadFileBytes(target, data));
  EXPECT_EQ(data, std::string("37:25 ") + kStartLine + "\r\n37:25 wininet.dll cannot be loaded\r\n");
  EXPECT_EQ(seen.Title, "Save as log");
  EXPECT_EQ(seen.FileName, "comm.txt");
  EXPECT_EQ(seen.DefaultExt, "txt");
  EXPECT_EQ(seen.FilterDescription, "Text file (*.txt)");
  EXPECT_EQ(seen.FilterPattern, "*.TXT");

  W->WissenClick(W);
  W->OpslaanClick(W);
  ASSERT_TRUE(ReadFileBytes(target, data));
  EXPECT_EQ(data, "") << "an empty list gives an empty file";

  SetSaveDialogChooser([&](const SaveDialogOptions&, std::string&) { return false; });
  DeleteFile(target);
  W->OpslaanClick(W);
  EXPECT_FALSE(FileExists(target)) << "cancelled";
  SetSaveDialogChooser(nullptr);
}

// A full disk: the short log fails when it is flushed at the close, the long
// one while it is written.
TEST_F(MainWindow, SaveToAFullDiskIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SetSaveDialogChooser([](const SaveDialogOptions&, std::string& chosen) {
    chosen = "/dev/full";
    return true;
  });
  for (int lines : {2, 500}) {
    SCOPED_TRACE(lines);
    while (W->LogCount() < lines) W->AddToLog("a line of the log to fill the disk with", -1);
    boxes_->Clear();
    W->OpslaanClick(W);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].caption, "Error");
    EXPECT_EQ(boxes_->Boxes()[0].text, " General write error: (/dev/full) ");
  }
  SetSaveDialogChooser(nullptr);
}

TEST_F(MainWindow, CloseBoxHidesAndDoubleClickShows) {
  TMessage dbl;
  SendMessage(W, W->TrayIcon->CallbackMessage, 0, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(W->isVisible());
  EXPECT_FALSE(W->TrayIcon->Visible);
  W->AddToLog("shown status", 0);
  W->close();  // the close box
  EXPECT_FALSE(W->isVisible());
  EXPECT_TRUE(W->TrayIcon->Visible);
  EXPECT_EQ(W->TrayIcon->SentTip(), "shown status");
  EXPECT_FALSE(W->Closing);
  EXPECT_FALSE(W->CloseRequested);

  // Single and right clicks change nothing.
  for (intptr_t event : {WM_LBUTTONUP, WM_LBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE}) {
    SendMessage(W, W->TrayIcon->CallbackMessage, 0, event);
    EXPECT_FALSE(W->isVisible());
    EXPECT_TRUE(W->TrayIcon->Visible);
  }
  // A WM_CLOSE to the shown window hides it too.
  SendMessage(W, W->TrayIcon->CallbackMessage, 0, WM_LBUTTONDBLCLK);
  SendMessage(W, WM_CLOSE);
  EXPECT_FALSE(W->isVisible());
  EXPECT_FALSE(W->Closed());
}

TEST_F(MainWindow, TrayActivationShowsTheWindowWhereNoDoubleClickComes) {
  EXPECT_TRUE(W->TrayIcon->ReportsDoubleClicks) << "no desktop tray here";
  struct Case {
    bool reportsDoubleClicks;
    QSystemTrayIcon::ActivationReason reason;
    bool shows;
  };
  const Case cases[] = {
      {true, QSystemTrayIcon::DoubleClick, true}, {true, QSystemTrayIcon::Trigger, false},
      {true, QSystemTrayIcon::Context, false},    {true, QSystemTrayIcon::MiddleClick, false},
      {false, QSystemTrayIcon::Trigger, true},    {false, QSystemTrayIcon::DoubleClick, true},
      {false, QSystemTrayIcon::Context, false},   {false, QSystemTrayIcon::MiddleClick, false},
      {false, QSystemTrayIcon::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reportsDoubleClicks) + " " + std::to_string(c.reason));
    W->hide();
    W->TrayIcon->Show("");
    W->TrayIcon->ReportsDoubleClicks = c.reportsDoubleClicks;
    W->TrayIcon->Activated(c.reason);
    EXPECT_EQ(W->isVisible(), c.shows);
    EXPECT_EQ(W->TrayIcon->Visible, !c.shows);
    // While the window is shown the icon is gone: a second activation does nothing.
    W->TrayIcon->Activated(c.reason);
    EXPECT_EQ(W->isVisible(), c.shows);
  }
}

TEST_F(MainWindow, UnusedMessagesHaveNoEffect) {
  const int before = W->LogCount();
  SendMessage(W, WM_USER + 1);
  SendMessage(W, WM_USER + 3);
  EXPECT_EQ(W->LogCount(), before);
  EXPECT_FALSE(W->Closing);
}

TEST_F(MainWindow, WmCloseToHiddenWindowClosesInOrder) {
  W->DebugLevel = 30;
  ASSERT_TRUE(WriteFileBytes(dir_->File("a.zip"), "a"));
  ASSERT_TRUE(WriteFileBytes(dir_->File("b.zip"), "b"));
  BBSmodule->TempDir = dir_->Path();
  W->ReceivedFiles->Add("a.zip");
  W->ReceivedFiles->Add("b.zip");
  PostMessage(W, WM_CLOSE);
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 5000));
  EXPECT_TRUE(Application::Terminated());
  EXPECT_FALSE(FileExists(dir_->File("a.zip")));
  EXPECT_FALSE(FileExists(dir_->File("b.zip")));
  const int stopped = LoggedIndex("Communication program stopped");
  const int a = LoggedIndex("Non processed file: a.zip");
  const int b = LoggedIndex("Non processed file: b.zip");
  const int mailbox = LoggedIndex("FromPresentation->Close");
  ASSERT_GE(stopped, 0);
  EXPECT_LT(stopped, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, mailbox);
  const std::vector<std::string> order = {"FormCloseQuery:",
                                          "FormClose:",
                                          "FromPresentation->Close",
                                          "ToPresentation->Close",
                                          "FromPresentation->Terminate",
                                          "ToPresentation->Terminate",
                                          "All threats terminated",
                                          "Onlyme"};
  int last = -1;
  for (const auto& step : order) {
    const int at = LoggedIndex(step);
    EXPECT_GT(at, last) << step;
    last = at;
  }
  EXPECT_EQ(BBSmodule, nullptr);
  EXPECT_EQ(W->TrayIcon, nullptr);
  EXPECT_EQ(W->OutQueue, nullptr);
  EXPECT_EQ(FileSize(ProgramFileStem() + "ini"), 24);
}

TEST_F(MainWindow, SecondCloseDuringTheHandlerDoesNotRunItAgain) {
  PostMessage(W, WM_CLOSE);
  PostMessage(W, WM_CLOSE);
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 5000));
  RunFor(50);
  int stops = 0;
  for (const auto& l : Logged()) stops += l == "Communication program stopped";
  EXPECT_EQ(stops, 1);
}

TEST_F(MainWindow, CloseIsRefusedWhileProcessing) {
  W->Processing = true;
  SendMessage(W, WM_CLOSE);
  EXPECT_FALSE(W->Closed());
  EXPECT_TRUE(W->Closing);
  EXPECT_TRUE(W->CloseRequested);
  EXPECT_FALSE(W->Timer->Enabled());
  W->Processing = false;
}

TEST_F(MainWindow, CloseUnderRunningWorkIsCompletedAfterwards) {
  {
    CloseDeferral busy;
    SendMessage(W, WM_CLOSE);
    RunFor(20);
    EXPECT_FALSE(W->Closed());
    EXPECT_TRUE(W->Closing);
  }
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 5000));
}

TEST_F(MainWindow, WindowThreadOperationsEndTheProgramOnAnotherThreadInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled without NDEBUG only";
#else
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"AddToLog", [this] { W->AddToLog("from a worker", 0); }},
      {"A mailbox queue operation", [this] { W->ToPresentation->Post("from a worker"); }},
      {"A mailbox queue operation", [this] { W->FromPresentation->Delete(0); }},
      {"TMailbox::Poll", [this] { W->FromPresentation->Poll(); }},
      {"CloseDeferral", [] { CloseDeferral busy; }},
      {"CloseDeferral::WhenIdle", [] { CloseDeferral::WhenIdle([] {}); }},
  };
  // The child forked for each case checks before it touches anything shared.
  for (const Case& c : cases)
    EXPECT_DEATH(std::thread(c.call).join(), std::string(c.operation) + " called off the window thread") << c.operation;
#endif
}

TEST_F(MainWindow, MenuCloseClosesTheShownWindow) {
  SendMessage(W, W->TrayIcon->CallbackMessage, 0, WM_LBUTTONDBLCLK);
  W->Afsluiten->trigger();
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 5000));
  EXPECT_TRUE(W->CloseRequested);
}

TEST_F(MainWindow, QueuePaneMasksThePassword) {
  Queue({"BBS SET PHONE dial user secret", "bbs  set  phone  \"a b\"  u  \"p w\" tail", "BBS SET PHONE x user",
         "BBS SET TEMPDIR secret"});
  ASSERT_EQ(W->ListBoxQue->count(), 4);
  EXPECT_EQ(W->ListBoxQue->item(0)->text().toStdString(), "BBS SET PHONE dial user ********");
  EXPECT_EQ(W->ListBoxQue->item(1)->text().toStdString(), "bbs  set  phone  \"a b\"  u  ********");
  EXPECT_EQ(W->ListBoxQue->item(2)->text().toStdString(), "BBS SET PHONE x user") << "no password word";
  EXPECT_EQ(W->ListBoxQue->item(3)->text().toStdString(), "BBS SET TEMPDIR secret");
  EXPECT_EQ(Queue()[0], "BBS SET PHONE dial user secret") << "the queue keeps the line as received";
  W->FromPresentation->Delete(0);
  EXPECT_EQ(W->ListBoxQue->count(), 3);
  W->FromPresentation->Clear();
  EXPECT_EQ(W->ListBoxQue->count(), 0);
}

}  // namespace
