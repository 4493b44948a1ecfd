// The collection module against a real FTP server (and FTP proxy) on
// loopback, in the real main window: connect, the queue walk, the listing
// comparison and the downloads, the end of a collection and the removal of
// aged files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "collection/TBBSmodule.h"
#include "collection/TfrmNetConnection.h"
#include "commands/ReceivedLog.h"
#include "platform/app/Messages.h"
#include "platform/app/Timer.h"
#include "platform/files/Files.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/locale/DateTime.h"
#include "platform/locale/Locale.h"
#include "shell/mail.h"
#include "support/FtpServer.h"
#include "support/TestDates.h"
#include "support/WindowFixture.h"

using namespace platform;
using tidewell_test::At;
using tidewell_test::FtpProxy;
using tidewell_test::FtpServer;
using tidewell_test::FtpServerOptions;
using tidewell_test::HostileFtpOptions;
using tidewell_test::HostileFtpServer;
using tidewell_test::RunUntil;
using tidewell_test::ScopedEnv;
using tidewell_test::TempDir;

namespace {

using Lines = std::vector<std::string>;

// The fields are read as UTC whatever TZ says, because timegm is used and not mktime. A tm counts
// years from 1900 and months from 0, so 2001, 6 is stored as 101, 5; the seconds stay 0 from the
// value initialisation.
FILETIME UtcFileTime(int year, int month, int day, int h, int mi) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return UnixToFileTime(timegm(&tm));
}

bool Contains(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// rfind with position 0 can match at the very start only, so this is a prefix test that does not
// search the rest of the line. Case counts, and an empty prefix would count every line.
int CountPrefix(const Lines& lines, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The usual pattern is to note a list's size before an action and pass it here afterwards. The
// clamp matters when the list has become shorter in between, for instance after it was cleared:
// the result is then empty instead of a range that starts beyond the end.
Lines Since(const Lines& all, size_t from) {
  return Lines(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

// Order and duplicates are kept, so a result can be compared with the exact sequence of commands.
// A trailing blank in the prefix makes a difference: "LIST " leaves out a bare "LIST", while
// "LIST" includes it.
Lines WithPrefix(const Lines& lines, const std::string& prefix) {
  Lines r;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) r.push_back(l);
  return r;
}

// Runs the action once, from the first pass of the window messages after the
// condition holds (also in the middle of an FTP action or a wait, which let
// messages run).
class When {
 public:
  // The interval of 0 makes the timer fire on each pass of the event loop, nested loops included.
  // The lambda holds this and copies of both functions, but what those functions capture by
  // reference must outlive the object. An object that goes out of scope before its condition held
  // never runs its action, which is why the tests check Done.
  When(std::function<bool()> condition, std::function<void()> action) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, condition, action] {
      if (done_ || !condition()) return;
      // Marked as done and stopped before the action runs: an action that lets messages run itself
      // would otherwise be entered a second time from its own event loop.
      done_ = true;
      timer_.stop();
      action();
    });
    timer_.start();
  }
  bool Done() const { return done_; }

 private:
  QTimer timer_;
  bool done_ = false;
};

// The progress must be above 0, so the condition holds only once data has arrived and not merely
// when the download was asked for. Tests that stop a transfer thus stop one that has begun.
// BBSmodule is tested first, as the condition is polled from a timer.
bool Downloading(const std::string& name) {
  return BBSmodule && BBSmodule->ipwFTP->Action() == ftpDownload && BBSmodule->ipwFTP->RemoteFile() == name &&
         frmCommBBS->ProgressBar->value() > 0;
}

// A main window in UTC whose clock reads the real time, so that what the
// server lists (UTC, against the real date) and the clock agree; a download
// directory; a data server started by the test.
class Collection : public tidewell_test::WindowFixture {
 protected:
  void SetUp() override {
    // Set before the base builds the main window, so that everything the window converts while it
    // starts already uses UTC.
    tz_ = std::make_unique<ScopedEnv>("TZ", "UTC");
    WindowFixture::SetUp();
    clock_->Set(UnixToDateTime(static_cast<double>(std::time(nullptr))));
    W->DebugLevel = 30;
    down_ = dir_->File("down");
    ::mkdir(down_.c_str(), 0755);
    BBSmodule->TempDir = down_;
  }

  // May be called again within a test: the new server serves the same root directory, so files
  // from an earlier round are still there, while Commands() then reads the new object's own
  // record. A failed ASSERT leaves this function only; the calling test goes on.
  void Serve(FtpServerOptions options = {}) {
    server_ = std::make_unique<FtpServer>(root_.Path(), options);
    ASSERT_TRUE(server_->Running()) << server_->Error();
    UseServerAt(server_->Host(), server_->Port());
    BBSmodule->FtpUser = server_->User();
    BBSmodule->FtpPassword = server_->Password();
  }

  // A hostile server in place of the well-behaved one; Put gives it files.
  void ServeHostile(HostileFtpOptions options) {
    hostile_ = std::make_unique<HostileFtpServer>(root_.Path(), options);
    ASSERT_TRUE(hostile_->Running()) << hostile_->Error();
    UseServerAt(hostile_->Host(), hostile_->Port());
    BBSmodule->FtpUser = "tidewell";
    BBSmodule->FtpPassword = "pw";
  }
  // Unlike AddFile it needs no running server and sets no date, so the file carries the time at
  // which it was written. Missing parent directories are made first.
  void Put(const std::string& relPath, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root_.File(relPath)).parent_path());
    ASSERT_TRUE(WriteFileBytes(root_.File(relPath), content));
  }

  void UseServerAt(const std::string& host, int port) {
    // The old settings are given up before new ones are made. A plain assignment would build the
    // new object first and destroy the old one after it, so that whatever the old one puts back on
    // destruction would land on top of the new value.
    host_.reset();
    port_.reset();
    host_ = std::make_unique<ScopedEnv>("TIDEWELL_DATA_SERVER", host.c_str());
    port_ = std::make_unique<ScopedEnv>("TIDEWELL_FTP_PORT", std::to_string(port).c_str());
  }

  // A served file dated a whole minute two hours back; returns that time.
  int64_t AddFile(const std::string& relPath, const std::string& content) {
    // The integer division drops the seconds, because a listed time such as "Jun 5 15:30" carries
    // minutes only and a stamp with seconds could not compare equal to it. Example: 999992800 / 60
    // * 60 gives 999992760, 40 seconds less.
    const int64_t t = (static_cast<int64_t>(std::time(nullptr)) - 7200) / 60 * 60;
    server_->AddFile(relPath, content, t);
    return t;
  }

  // One collection: the command loop's tick takes the first line, the dial
  // timer's tick connects, and the window's messages run until the closing
  // line (or the close). The log list is cleared first.
  void Collect(const Lines& lines) {
    // The clearing is what makes Finished reliable: a "No data collected" line left over from an
    // earlier collection of the same test would end the wait before this one had run.
    W->WissenClick(nullptr);
    Queue(lines);
    W->Command(W->Timer.get());
    // The tick must have accepted a line and armed the dial timer. The test then calls the timer's
    // handler itself instead of waiting for the interval to pass.
    ASSERT_TRUE(BBSmodule->DialTimer->Enabled());
    BBSmodule->DialTimerTimer(nullptr);
    ASSERT_TRUE(Finished()) << ::testing::PrintToString(LastLogged(30));
  }
  bool Finished() {
    // A collection ends in one of two ways: with its closing line, or with the window closed, in
    // which case the closing line may not come. Both must end the wait, or a test that closes the
    // window would run into the limit.
    return RunUntil([this] { return LoggedIndex("No data collected") >= 0 || W->Closed(); }, 20000);
  }

  Lines LastLogged(size_t count) const {
    const Lines all = Logged();
    return Lines(all.end() - static_cast<long>(std::min(count, all.size())), all.end());
  }
  // A hostile server takes precedence once there is one, so a test should use one kind of server.
  // Serve or ServeHostile must have run before, as one of the two pointers is dereferenced. The
  // record grows over all collections made against the same server.
  Lines Commands() const { return hostile_ ? hostile_->Commands() : server_->Commands(); }
  std::string Local(const std::string& name) const { return down_ + "/" + name; }
  Lines Received() const { return W->ReceivedFiles ? W->ReceivedFiles->Items() : Lines{}; }

  std::unique_ptr<ScopedEnv> tz_;
  // Declared before the servers so that it is destroyed after them: members go in reverse order,
  // and a server must not outlive the directory it serves.
  TempDir root_;
  std::string down_;
  std::unique_ptr<FtpServer> server_;
  std::unique_ptr<HostileFtpServer> hostile_;
  std::unique_ptr<ScopedEnv> host_, port_;
};

// ---------------------------------------------------------------- connect

TEST_F(Collection, LogsOnDirectlyOrThroughTheProxyInBothModes) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  // The proxy gets another loopback address than the server, so the two cannot be mistaken for
  // each other in the settings.
  FtpProxy proxy("127.0.0.2", server_->Port());
  ASSERT_TRUE(proxy.Running()) << proxy.Error();
  // Through the proxy the logon name also carries the real server: user, "@", address, ":" and
  // port. The server itself must still see the bare user name, which the check of its first
  // command confirms.
  const std::string proxyUser = server_->User() + "@127.0.0.1:" + std::to_string(server_->Port());
  struct Case {
    bool proxy, passive;
  };
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.proxy ? "proxy" : "direct") + (c.passive ? " passive" : " active"));
    // Without this the second round would find the file of the first one present, and would
    // neither download nor open a data connection for it.
    std::filesystem::remove(Local("rn01.zip"));
    const size_t serverBefore = Commands().size(), proxyBefore = proxy.Commands().size();
    // The two direct rounds use both spellings for "no proxy": an empty name in passive mode and
    // "NONE" in active mode. A change to how one of them is read shows up as commands at the
    // proxy.
    BBSmodule->ProxyServer = c.proxy ? proxy.Host() : (c.passive ? "" : "NONE");
    BBSmodule->PassiveMode = c.passive;
    Collect({"BBS GET rn*.zip"});
    EXPECT_TRUE(Logged("Connected to Korvel Stellmarq at " + TimeToStr(Now())));
    EXPECT_TRUE(Logged("Internet Dial Already Connection: 0"));
    EXPECT_EQ(BBSmodule->RemoteRoot, "/");
    EXPECT_TRUE(Logged("File received: rn01.zip"));
    std::string data;
    EXPECT_TRUE(ReadFileBytes(Local("rn01.zip"), data));
    EXPECT_EQ(data, "radar");

    const Lines server = Since(Commands(), serverBefore);
    EXPECT_EQ(server.front(), "USER " + server_->User());
    // The data connection is asked for with PASV in passive mode and with PORT, followed by an
    // address, in active mode. The next check makes sure that the other command does not appear at
    // all, so a silent change from one mode to the other fails the test.
    EXPECT_GT(CountPrefix(server, c.passive ? "PASV" : "PORT "), 0) << ::testing::PrintToString(server);
    EXPECT_EQ(CountPrefix(server, c.passive ? "PORT " : "PASV"), 0);
    const Lines viaProxy = proxy.Commands();
    EXPECT_EQ(viaProxy.size() > proxyBefore, c.proxy);
    if (c.proxy) {
      EXPECT_EQ(viaProxy[proxyBefore], "USER " + proxyUser);
    }
    // The log is visible to the user, so the password must not appear in it in any round, with or
    // without the proxy.
    for (const auto& l : Logged()) ASSERT_EQ(l.find(server_->Password()), std::string::npos) << l;
  }
}

TEST_F(Collection, TheLogonDirectoryIsTheRoot) {
  for (const char* home : {"", "pub/wx"}) {
    SCOPED_TRACE(home);
    FtpServerOptions options;
    options.home = home;
    Serve(options);
    AddFile(std::string(home) + (*home ? "/" : "") + "radarnl/rn01.zip", "radar");
    std::filesystem::remove(Local("rn01.zip"));
    Collect({"BBS GET rn*.zip"});
    // The root is taken from the directory in which the logon ends, with a slash added at its end.
    // Product directories are then simply appended: "/pub/wx/" and "radarnl" give the CWD
    // /pub/wx/radarnl.
    EXPECT_EQ(BBSmodule->RemoteRoot, *home ? "/pub/wx/" : "/");
    EXPECT_TRUE(Logged("File received: rn01.zip"));
    EXPECT_TRUE(Contains(Commands(), *home ? "CWD /pub/wx/radarnl" : "CWD /radarnl"))
        << ::testing::PrintToString(Commands());
  }
}

TEST_F(Collection, AFailedLogonEmptiesTheQueueAndIsNotRepeated) {
  Serve();
  FtpServer stopped(root_.Path());
  ASSERT_TRUE(stopped.Running());
  // The server was started only to obtain a port that the system had free. The number is read
  // while it still runs; after Stop, a connection to it finds no listener.
  const int deadPort = stopped.Port();
  stopped.Stop();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;  // nullptr: any text
  };
  const Case cases[] = {
      {"wrong password", [this] { BBSmodule->FtpPassword = "wrong"; }, "530 Login incorrect."},
      {"nothing listens", [&] { UseServerAt("127.0.0.1", deadPort); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const size_t sentBefore = Outgoing().size();
    Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
    const Lines sent = Since(Outgoing(), sentBefore);
    // An ASSERT, as the lines below index into the list: the error comes first and the line that
    // reports the completion directly after it.
    ASSERT_GE(sent.size(), 3u) << ::testing::PrintToString(sent);
    if (c.message) {
      EXPECT_EQ(sent[0], c.message);
    }
    EXPECT_EQ(sent[0].find("Connected"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].rfind("Data collection completed ", 0), 0u);
    EXPECT_TRUE(Queue().empty());
    // A logon that fails leaves Attempts at 5, beyond the 3 that failed dials count up to in the
    // dial-up tests. That difference decides what happens next: here the lines are dropped and a
    // later tick makes no logon, whereas after failed dials the lines stay queued.
    EXPECT_EQ(BBSmodule->Attempts, 5);
    EXPECT_FALSE(BBSmodule->DialTimer->Enabled());
    // A later tick of the dial timer ends the collection without a logon.
    const size_t users = static_cast<size_t>(CountPrefix(Commands(), "USER"));
    W->WissenClick(nullptr);
    BBSmodule->DialTimerTimer(nullptr);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(static_cast<size_t>(CountPrefix(Commands(), "USER")), users);
    // Put back so that the next case fails for its own reason, the dead port, and not because of
    // the password.
    BBSmodule->FtpPassword = server_->Password();
  }
}

// ---------------------------------------------------------------- queue walk

TEST_F(Collection, WalksTheGetLinesInOrderInTheirDirectories) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("wk01.zip", "short");  // no text/: texts lie in the logon directory
  AddFile("wl01.zip", "medium");
  AddFile("table", "a file, not the directory");
  AddFile("obs/ob01.zip", "obs");
  // Four lines name products and are walked in order. The TEMPDIR line, the GET without a name and
  // MINI are passed over without ending the walk, and the lower-case "bbs get WK01.ZIP" counts
  // like the others and is listed as wk01.zip.
  Collect({"BBS GET rn*.zip", "BBS SET TEMPDIR /elsewhere", "BBS GET", "bbs get WK01.ZIP", "MINI", "BBS GET wl*.zip",
           "BBS GET ob*.zip"});
  EXPECT_EQ(Received(), (Lines{"rn01.zip", "wk01.zip", "wl01.zip", "ob01.zip"}));
  EXPECT_TRUE(Queue().empty()) << "the lines passed over are dropped at the end";
  EXPECT_EQ(BBSmodule->TempDir, down_);
  EXPECT_FALSE(BBSmodule->TextDirPresent);
  EXPECT_FALSE(BBSmodule->TableDirPresent);
  EXPECT_TRUE(BBSmodule->ObsDirPresent);
  EXPECT_TRUE(Logged("Obs   Dir present"));
  EXPECT_TRUE(Logged("Collect short range text (wk01)"));
  EXPECT_TRUE(Logged("Collect observations (ob*)"));
  const Lines server = Commands();
  // The first CWD belongs to the listing of the root, made to find the optional directories. After
  // that a CWD is sent only when the directory changes: wl*.zip lies in the root like wk01.zip
  // before it, so five directories in use give four commands.
  EXPECT_EQ(WithPrefix(server, "CWD "), (Lines{"CWD /", "CWD /radarnl", "CWD /", "CWD /obs"}));
  // The prefix has no trailing blank, so the bare LIST of the root is included. It must come
  // first, as its result decides where the texts, tables and observations are looked for.
  EXPECT_EQ(WithPrefix(server, "LIST"),
            (Lines{"LIST", "LIST rn*.zip", "LIST wk01.zip", "LIST wl*.zip", "LIST ob*.zip"}));
  EXPECT_EQ(server.back(), "QUIT");
  EXPECT_FALSE(BBSmodule->SessionActive);
}

TEST_F(Collection, OptionalDirectoriesAreUsedWhenPresent) {
  FtpServerOptions options;
  options.ignoreCase = true;  // TABLE/ is table/
  Serve(options);
  AddFile("text/wk01.zip", "short");
  AddFile("text/wl01.zip", "medium");
  AddFile("TABLE/tk01.zip", "hourly");
  Collect({"BBS GET wk*.zip", "BBS GET wl*.zip", "BBS GET tk*.zip"});
  EXPECT_EQ(Received(), (Lines{"wk01.zip", "wl01.zip", "tk01.zip"}));
  EXPECT_TRUE(BBSmodule->TextDirPresent && BBSmodule->TableDirPresent);
  EXPECT_FALSE(BBSmodule->ObsDirPresent);
  EXPECT_TRUE(Logged("Text  Dir present"));
  EXPECT_TRUE(Logged("Table Dir present"));
  EXPECT_EQ(WithPrefix(Commands(), "CWD "), (Lines{"CWD /", "CWD /text", "CWD /table"}))
      << "the server is asked for table/ as the program names it";
}

TEST_F(Collection, ProductDirectoryTable) {
  struct Case {
    const char* name;
    bool textDir;
    int id;
    const char* subDir;
    const char* line;
  };
  // A row's name is reduced to its bare part for the line: "c:\x\tx01.zip" loses path and
  // extension and gives "(tx01)". The id and directory follow from the first letters, and for wk*
  // also from TextDirPresent: id 1 in the root without text/, id 2 in "text/" with it.
  const Case cases[] = {
      {"wk*.zip", false, 1, "", "Collect short range text (wk*)"},
      {"wk*.zip", true, 2, "text/", "Collect short range text (wk*)"},
      {"tm01.zip", false, 1, "", "Collect 3-hourly forecast table (tm01)"},
      {"ob*.zip", false, 1, "", "Collect observations (ob*)"},
      {"rd*.zip", false, 6, "radardl/", "Collect radar image D (rd*)"},
      {"rn999999.zip", false, 5, "radarnl/", "Collect forecast radar images NL (rn999999)"},
      {"rg99999912.zip", false, 7, "radargb/", "Collect forecast radar images GB/IRL (rg99999912)"},
      {"rd99999.zip", false, 6, "radardl/", "Collect radar image D (rd99999)"},
      {"c:\\x\\tx01.zip", false, 8, "charts/", "Collect temperature maps (maximum) (tx01)"},
      {"ev*", false, 9, "sat/", "Collect satellite picture visible (ev*)"},
      {"zz*.zip", false, 0, "untouched", "Collect  (zz*)"},
      {"", false, 0, "untouched", "Collect  ()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BBSmodule->TextDirPresent = c.textDir;
    // The directory is preset to the opposite of what is expected. For a known product it starts
    // empty and must be filled where the row names one; for an unknown one (id 0) it starts as
    // "untouched" and must come back unchanged.
    std::string subDir = c.id == 0 ? "untouched" : "";
    EXPECT_EQ(BBSmodule->SelectProductDir(c.name, subDir), c.id);
    EXPECT_EQ(subDir, c.subDir);
    EXPECT_EQ(Logged().back(), c.line);
    EXPECT_EQ(Outgoing().back(), c.line) << "at level 0";
  }
}

TEST_F(Collection, AFailureEndsTheWalkInOrder) {
  // Fixed so that the names made from a BBS LAST line are known: on 15 June at 14:37 "rnddmmuu"
  // becomes rn150614, with the day 15, the month 06 and the hour 14.
  clock_->Set(At(2001, 6, 15, 14, 37, 25));
  struct Case {
    const char* name;
    FtpServerOptions options;
    Lines lines;
    const char* message;
    Lines lists;          // the product listings made
    bool badDay = false;  // the client hands on rn02.zip's line with a day that is no number
  };
  // The refused listing must end the walk at once. The line would allow three intervals, yet the
  // case expects rn150614.zip to be the only product listed: a refusal is not treated like a
  // listing that finds nothing, which would step back to the next hour.
  FtpServerOptions refused;
  refused.failList = {"rn*"};
  const Case cases[] = {
      {"listing refused",
       refused,
       {"BBS LAST rnddmmuu.zip 1 0 3", "BBS GET wk*.zip", "BBS SET TEMPDIR /x"},
       "550 Cannot list rn150614.zip.",
       {"LIST rn150614.zip"}},
      {"a listed day is no number",
       {},
       {"BBS GET rn*.zip", "BBS GET wk*.zip"},
       "'xx' is not a valid integer value",
       {"LIST rn*.zip"},
       true},
      {"an unusable BBS LAST line",
       {},
       {"BBS GET rn01.zip", "BBS LAST rnddmmuu.zip 24 0 3", "BBS GET wk*.zip"},
       "Invalid argument to time encode",
       {"LIST rn01.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.options);
    AddFile("radarnl/rn01.zip", "radar");
    AddFile("radarnl/rn02.zip", "radar");
    AddFile("wk01.zip", "text");
    // The cases share one window and one download directory. Without the clearing and the removal
    // below, the third case would find rn01.zip present and fetch nothing, or count a name
    // received earlier.
    W->ReceivedFiles->Clear();
    for (const char* f : {"rn01.zip", "rn02.zip"}) std::filesystem::remove(Local(f));
    if (c.badDay)
      BBSmodule->ipwFTP->OnDirList = [](TObject* sender, const std::string& line, const std::string& name, bool dir,
                                        int64_t size, const std::string& time) {
        // The module's own handler still does the work; just the time of rn02.zip is changed on
        // its way in. The replacement is not taken back here, so it also sees the listing of the
        // third case, which asks for rn01.zip only. A case added later that lists rn02.zip would
        // meet the bad day as well.
        BBSmodule->ipwFTPDirList(sender, line, name, dir, size, name == "rn02.zip" ? "Jun xx 15:30" : time);
      };
    const size_t sentBefore = Outgoing().size();
    Collect(c.lines);
    const Lines sent = Since(Outgoing(), sentBefore);
    EXPECT_TRUE(Contains(sent, c.message)) << ::testing::PrintToString(sent);
    EXPECT_TRUE(Queue().empty());
    const Lines lists = WithPrefix(Commands(), "LIST ");
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(Commands().back(), "QUIT");
    EXPECT_FALSE(BBSmodule->SessionActive);
    // The third case is the one whose first line succeeds before the unusable line is met, so its
    // file stays received. In the other two the listing itself fails; rn01.zip was listed properly
    // in the second, but downloads start only after a whole listing was read.
    if (c.lists.front() == "LIST rn01.zip")
      EXPECT_EQ(Received(), Lines{"rn01.zip"});
    else
      EXPECT_TRUE(Received().empty()) << "a failed listing fetches nothing";
  }
}

TEST_F(Collection, AbortWithExitDuringTheWalkEndsTheProgram) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("wk01.zip", "text");
  // The lines arrive while the walk is between two products. ABORT takes the waiting lines before
  // it away with the rest of the walk; the EXIT behind it is kept and is found in the queue as
  // "Exit".
  When during([this] { return Logged("File received: rn01.zip"); }, [this] { Queue({"BBS GET x", "ABORT", "EXIT"}); });
  Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
  EXPECT_TRUE(during.Done());
  EXPECT_EQ(CountPrefix(Commands(), "LIST wk"), 0) << "the walk stops before the next product";
  EXPECT_EQ(Commands().back(), "QUIT");
  EXPECT_EQ(Queue(), Lines{"Exit"});
  EXPECT_TRUE(W->Timer->Enabled());
  // Ending the program is left to the command loop: the next tick takes the remaining "Exit" line.
  // The collection itself has closed its session by then.
  W->Command(W->Timer.get());
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 5000));
  EXPECT_TRUE(Logged("Communication program stopped"));
}

// ---------------------------------------------------------------- listing comparison

TEST_F(Collection, FetchesWhatIsMissingOrDifferentAndStampsTheListingTime) {
  Serve();
  const int64_t t = AddFile("radarnl/rn01.zip", "one");
  AddFile("radarnl/rn02.zip", "two");
  AddFile("radarnl/rn03.zip", "three");
  // rn02 is here already, as the last download left it.
  ASSERT_TRUE(WriteFileBytes(Local("rn02.zip"), "two"));
  // Size and time both equal what the server lists, which is the whole test for "present"; the
  // content is not compared.
  ASSERT_TRUE(SetLastWriteTime(Local("rn02.zip"), UnixToFileTime(t)));
  Collect({"BBS GET rn*.zip"});
  EXPECT_EQ(WithPrefix(Commands(), "RETR "), (Lines{"RETR rn01.zip", "RETR rn03.zip"}));
  EXPECT_EQ(CountPrefix(Logged(), "File already present: "), 1);
  EXPECT_TRUE(Logged("File already present: rn*.zip"));
  EXPECT_TRUE(Logged("Adding new: rn01.zip"));
  EXPECT_EQ(Received(), (Lines{"rn01.zip", "rn03.zip"}));
  FILETIME stamped;
  ASSERT_TRUE(GetLastWriteTime(Local("rn03.zip"), stamped));
  EXPECT_EQ(stamped.Value(), UnixToFileTime(t).Value());
  EXPECT_EQ(W->LabelBestand->text().toStdString(), "");
  EXPECT_EQ(W->ProgressBar->maximum(), 0);

  // The next listing compares equal: nothing is fetched.
  Collect({"BBS GET rn*.zip"});
  // With all three files present there are three such lines, each naming the product's mask and
  // not the file. The RETR count stays at 2 because the server's record runs on over both
  // collections, while the log was cleared in between.
  EXPECT_EQ(CountPrefix(Logged(), "File already present: rn*.zip"), 3);
  EXPECT_EQ(CountPrefix(Commands(), "RETR "), 2);
  EXPECT_EQ(LoggedIndex("File not present: "), -1);

  // One byte or one minute off: fetched again.
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::string path = Local("rn01.zip");
  // Each change leaves either the size or the time different, not both. The two last ones can rely
  // on the content "one", as the round before has fetched the file again. In the first two the
  // stamp follows the write, since writing sets the file's time to now.
  const Change changes[] = {
      {"a byte more", [&] { WriteFileBytes(path, "one!"), SetLastWriteTime(path, UnixToFileTime(t)); }},
      {"a byte less", [&] { WriteFileBytes(path, "on"), SetLastWriteTime(path, UnixToFileTime(t)); }},
      {"a minute later", [&] { SetLastWriteTime(path, UnixToFileTime(t + 60)); }},
      {"a minute earlier", [&] { SetLastWriteTime(path, UnixToFileTime(t - 60)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    const int before = CountPrefix(Commands(), "RETR rn01.zip");
    Collect({"BBS GET rn*.zip"});
    EXPECT_TRUE(Logged("Adding res: rn01.zip"));
    EXPECT_EQ(CountPrefix(Commands(), "RETR rn01.zip"), before + 1);
    EXPECT_EQ(CountPrefix(Logged(), "File already present: rn*.zip"), 2);
    std::string data;
    ReadFileBytes(path, data);
    EXPECT_EQ(data, "one");
    ASSERT_TRUE(GetLastWriteTime(path, stamped));
    EXPECT_EQ(stamped.Value(), UnixToFileTime(t).Value());
  }
}

// A local copy is found without regard to case, and one that differs is
// fetched again under its own name; of two copies that differ only in case,
// the first in name order is compared and replaced.
TEST_F(Collection, LocalCopiesAreFoundWithoutRegardToCase) {
  Serve();
  const int64_t t = AddFile("radarnl/rn01.zip", "one");
  AddFile("radarnl/rn02.zip", "two");
  AddFile("radarnl/rn03.zip", "three");
  // Written under exactly these names (the program's own writes would find
  // a copy that differs in case).
  const auto put = [&](const std::string& name, const std::string& data) {
    std::ofstream(Local(name), std::ios::binary) << data;
    ASSERT_TRUE(SetLastWriteTime(Local(name), UnixToFileTime(t)));
  };
  put("RN01.ZIP", "one");    // present
  put("Rn02.zip", "tw");     // differs: fetched into Rn02.zip
  put("RN03.ZIP", "thr");    // differs, and comes first in name order
  put("rn03.zip", "three");  // the same as listed, but second
  Collect({"BBS GET rn*.zip"});
  EXPECT_EQ(WithPrefix(Commands(), "RETR "), (Lines{"RETR rn02.zip", "RETR rn03.zip"}));
  EXPECT_EQ(CountPrefix(Logged(), "File already present: "), 1);
  EXPECT_TRUE(Logged("Adding res: rn02.zip"));
  EXPECT_TRUE(Logged("Adding res: rn03.zip"));
  // The fetched data must be in the file under its local spelling. RN03.ZIP was replaced although
  // rn03.zip beside it already matched the listing, because the first name in order is the one
  // compared.
  for (const auto& [name, data] : {std::pair{"RN01.ZIP", "one"}, {"Rn02.zip", "two"}, {"RN03.ZIP", "three"}}) {
    std::string local;
    EXPECT_TRUE(ReadFileBytes(Local(name), local)) << name;
    EXPECT_EQ(local, data) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Local("rn02.zip")));
}

TEST_F(Collection, UpperCaseNamesBecomeLowerCase) {
  FtpServerOptions options;
  options.ignoreCase = true;  // as a Windows data server
  Serve(options);
  AddFile("RADARNL/RN01.ZIP", "radar");
  Collect({"BBS GET RN*.ZIP"});
  // The names sent are in lower case although both the request and the server's files are in upper
  // case. That finds the files only because this server ignores case.
  EXPECT_TRUE(Contains(Commands(), "LIST rn*.zip"));
  EXPECT_TRUE(Contains(Commands(), "RETR rn01.zip"));
  EXPECT_EQ(Received(), Lines{"rn01.zip"});
  Lines names;
  for (const auto& e : std::filesystem::directory_iterator(down_))
    if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
  EXPECT_EQ(names, Lines{"rn01.zip"});
}

// Without a download directory the downloads would go to the root: a
// collection then fetches nothing and says so once.
TEST_F(Collection, WithoutADownloadDirectoryNothingIsFetched) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("text/wk01.zip", "text");
  BBSmodule->TempDir = "";
  const size_t sentBefore = Outgoing().size();
  Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
  const Lines sent = Since(Outgoing(), sentBefore);
  // Two products are asked for, yet the message appears once, and the collection still ends with
  // its closing line. The count of RETR commands shows that the check comes before the server is
  // asked for a file.
  EXPECT_EQ(CountPrefix(sent, "No download directory set"), 1) << ::testing::PrintToString(sent);
  EXPECT_EQ(CountPrefix(sent, "No data collected ("), 1);
  EXPECT_EQ(CountPrefix(Commands(), "RETR"), 0);
  EXPECT_TRUE(Received().empty());
  EXPECT_FALSE(std::filesystem::exists("/rn01.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir_->File("rn01.zip")));
}

// The names that a listing chose are listed on disk, in one write, before
// the first of them is fetched (so before any counts as present); a download
// that fails is no longer listed.
TEST_F(Collection, ChosenNamesAreListedOnDiskBeforeTheFirstDownload) {
  FtpServerOptions options;
  options.stall = {"rn02*"};
  Serve(options);
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("radarnl/rn02.zip", std::string(1 << 20, 'x'));
  AddFile("radarnl/rn03.zip", "radar");
  Lines listedAtFirst;
  // Taken while rn01.zip is still being transferred. All three names must be on disk by then,
  // including the two whose downloads have not begun; if the names were written one by one, this
  // list would be shorter.
  When first([] { return Downloading("rn01.zip"); }, [&] { listedAtFirst = ReceivedLog::Listed(down_); });
  When stalled([] { return Downloading("rn02.zip"); },
               [] {
                 // The handler is called directly, once for each tick of the watchdog's span, so
                 // the stalled download is ended without waiting for real time to pass.
                 for (int i = 0; i < TBBSmodule::kWatchDogSpan; ++i) BBSmodule->WatchDogTimerTimer(nullptr);
               });
  Collect({"BBS GET rn*.zip"});
  ASSERT_TRUE(first.Done() && stalled.Done());
  EXPECT_EQ(listedAtFirst, (Lines{"rn01.zip", "rn02.zip", "rn03.zip"}));
  EXPECT_GE(LoggedIndex("Error while collecting file: rn02.zip: "), 0);
  EXPECT_EQ(Received(), (Lines{"rn01.zip", "rn03.zip"}));
  EXPECT_EQ(ReceivedLog::Listed(down_), (Lines{"rn01.zip", "rn03.zip"}));
}

// A list of received names that cannot be used (here a directory at its
// name) is named once at the start of each collection, with the reason;
// nothing is fetched, as nothing fetched could be kept safe. Once it is
// gone, the next collection fetches.
TEST_F(Collection, AListThatCannotBeUsedIsNamedOnceAndNothingIsFetched) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("radarnl/rn02.zip", "radar");
  // A directory in place of the file makes each attempt to open it for writing fail with the same
  // known reason, "Is a directory", also when the tests run as root, for whom file permissions
  // would not help.
  std::filesystem::create_directory(Local(ReceivedLog::FileName));
  const size_t sentBefore = Outgoing().size();
  Collect({"BBS GET rn*.zip"});
  const Lines sent = Since(Outgoing(), sentBefore);
  const std::string list = down_ + "\\" + ReceivedLog::FileName;
  EXPECT_EQ(WithPrefix(sent, "Cannot use "),
            Lines{"Cannot use the list of received files " + list + ": Is a directory"})
      << ::testing::PrintToString(sent);
  // Each download's line names the list and the system's reason; the files
  // were there, so no "File not present: " follows.
  const std::string why = ": the received list " + list + " cannot be written: Is a directory";
  EXPECT_EQ(WithPrefix(sent, "Error while collecting file: "),
            (Lines{"Error while collecting file: rn01.zip" + why, "Error while collecting file: rn02.zip" + why}));
  EXPECT_EQ(LoggedIndex("File not present: "), -1);
  EXPECT_EQ(CountPrefix(Commands(), "RETR"), 0);
  EXPECT_TRUE(Received().empty());

  std::filesystem::remove(Local(ReceivedLog::FileName));
  Collect({"BBS GET rn*.zip"});
  EXPECT_EQ(LoggedIndex("Cannot use "), -1);
  EXPECT_EQ(Received(), (Lines{"rn01.zip", "rn02.zip"}));
  EXPECT_EQ(ReceivedLog::Listed(down_), (Lines{"rn01.zip", "rn02.zip"}));
}

TEST_F(Collection, ListedNamesThatCannotBeLocalFilesAreSkipped) {
  Serve();
  AddFile("good.zip", "good");
  AddFile(".hidden.zip", "hidden");
  // On Linux this is one file name that contains backslashes, so the server can list it. To the
  // program a backslash separates directories, and the name would lead out of the download
  // directory; the checks below look for it in both places.
  AddFile("up\\..\\escape.zip", "escape");
  AddFile("\x1b]0;owned\x07\x1b[2J.zip", "escape sequence");
  Collect({"BBS GET *.zip"});
  EXPECT_EQ(Received(), Lines{"good.zip"});
  EXPECT_EQ(WithPrefix(Commands(), "RETR "), Lines{"RETR good.zip"});
  for (const auto& l : Outgoing()) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  for (const auto& l : Logged()) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  EXPECT_FALSE(std::filesystem::exists(dir_->File("escape.zip")));
  EXPECT_FALSE(std::filesystem::exists(dir_->File("down/up")));

  // Names that do not fit an entry are skipped, not cut.
  struct Case {
    std::string name;
    bool kept;
  };
  // The limit of an entry's name is 259 characters: 259 are kept, 260 are skipped whole. Also
  // refused are the empty name, ".", a name with a slash and those with control characters, DEL
  // included; a blank and UTF-8 letters are accepted.
  const Case cases[] = {{std::string(259, 'a'), true},
                        {std::string(260, 'b'), false},
                        {"", false},
                        {".", false},
                        {"a/b.zip", false},
                        {"RN01.ZIP", true},
                        {"tab\there.zip", false},
                        {"del\x7f.zip", false},
                        {"cr\r.zip", false},
                        {"caf\xc3\xa9 noir.zip", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    BBSmodule->ClearEntryList(BBSmodule->ListEntries.get());
    // Preset to a value other than 0 to show that each listed line counts as a sign of life and
    // resets the watchdog, also when its name is refused.
    BBSmodule->WatchDogTicks = 7;
    BBSmodule->ipwFTPDirList(nullptr, "", c.name, false, 5, "Jun 5 15:30");
    EXPECT_EQ(BBSmodule->WatchDogTicks, 0);
    ASSERT_EQ(BBSmodule->ListEntries->size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(std::string(BBSmodule->ListEntries->front().Name), LowerCase(c.name));
    }
  }
}

TEST_F(Collection, LastWalksBackOneIntervalAtATime) {
  struct Case {
    const char* name;
    TDateTime now;
    const char* line;
    const char* served;  // nullptr: nothing
    Lines lists;
    const char* notPresent;  // nullptr: something was fetched
  };
  // The hour is rounded down to a multiple of the interval and then moved back. "1 0 3" at 14:37
  // tries the hours 14, 13 and 12. "3 0 2" at 02:10 on 1 June starts at 00 (rn010600) and goes
  // back three hours to 21 on 31 May (rn310521). The search stops at the first interval that has a
  // file; a last number of 0 still makes one listing, and the message names the last interval
  // tried.
  const Case cases[] = {
      {"found in the third interval",
       At(2001, 6, 15, 14, 37, 25),
       "BBS LAST rnddmmuu.zip 1 0 3",
       "rn150612.zip",
       {"LIST rn150614.zip", "LIST rn150613.zip", "LIST rn150612.zip"},
       nullptr},
      {"nothing in three",
       At(2001, 6, 15, 14, 37, 25),
       "BBS LAST rnddmmuu.zip 1 0 3",
       nullptr,
       {"LIST rn150614.zip", "LIST rn150613.zip", "LIST rn150612.zip"},
       "File not present: rn150612"},
      {"N 0: one listing",
       At(2001, 6, 15, 14, 37, 25),
       "BBS LAST rnddmmuu.zip 1 0 0",
       nullptr,
       {"LIST rn150614.zip"},
       "File not present: rn150614"},
      {"back over midnight",
       At(2001, 6, 1, 2, 10, 0),
       "BBS LAST RNddmmuu.ZIP 3 0 2",
       "rn310521.zip",
       {"LIST rn010600.zip", "LIST rn310521.zip"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->Set(c.now);
    // The root directory outlives the cases, so a file served in an earlier one would still be
    // listed by the new server.
    std::filesystem::remove_all(root_.Path() + "/radarnl");
    Serve();
    // The directory must exist even when nothing is served in it: the listing is then empty, and
    // the walk steps back. A missing directory would fail for another reason than the one tested.
    server_->AddDir("radarnl");
    if (c.served) AddFile(std::string("radarnl/") + c.served, "radar");
    W->ReceivedFiles->Clear();
    Collect({c.line});
    EXPECT_EQ(WithPrefix(Commands(), "LIST "), c.lists);
    if (c.notPresent) {
      EXPECT_TRUE(Logged(c.notPresent)) << ::testing::PrintToString(Logged());
      EXPECT_TRUE(Received().empty());
    } else {
      EXPECT_EQ(Received(), Lines{c.served});
      EXPECT_EQ(LoggedIndex("File not present: "), -1);
    }
  }
}

TEST_F(Collection, AListedTimeWithAOneDigitHourIsRead) {
  FtpServerOptions options;
  options.oneDigitHours = true;
  Serve(options);
  // 05:07 of the last day on which that time has passed (the clock was set
  // at the start of the test).
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) - 120;
  // The division gives midnight UTC of the current day, to which 18420 seconds (05:07) are added.
  // At 03:00 that time is still ahead, so the next line takes the day before. A listed time ahead
  // of the clock would be read as last year's.
  int64_t t = before / 86400 * 86400 + 5 * 3600 + 7 * 60;
  if (t > before) t -= 86400;
  server_->AddFile("radarnl/rn01.zip", "radar", t);
  AddFile("wk01.zip", "text");
  Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
  EXPECT_EQ(Received(), (Lines{"rn01.zip", "wk01.zip"})) << ::testing::PrintToString(Logged());
  FILETIME stamped;
  ASSERT_TRUE(GetLastWriteTime(Local("rn01.zip"), stamped));
  EXPECT_EQ(stamped.Value(), UnixToFileTime(t).Value());
  Collect({"BBS GET rn*.zip"});
  EXPECT_TRUE(Logged("File already present: rn*.zip"));
}

TEST_F(Collection, ListingTimes) {
  clock_->Set(At(2001, 6, 10, 12, 0, 0));
  struct Case {
    const char* text;
    FILETIME time;
  };
  // A time without a year falls in the current year unless it would lie ahead: 10 June 12:00 is
  // exactly now and stays in 2001, 12:01 goes to 2000. A time with a year gets noon. An unknown
  // month or a missing part is taken from the clock, so "Xyz 3 09:05" is in June and "Feb" on the
  // 10th. An impossible date and the year 1979 give a zero time.
  const Case cases[] = {
      {"Jun 5 15:30", UtcFileTime(2001, 6, 5, 15, 30)},
      {"Jun 15 15:30", UtcFileTime(2000, 6, 15, 15, 30)},
      {"jun 10 12:00", UtcFileTime(2001, 6, 10, 12, 0)},
      {"Jun 10 12:01", UtcFileTime(2000, 6, 10, 12, 1)},
      {"Dec 31 2000", UtcFileTime(2000, 12, 31, 12, 0)},
      {"Xyz 3 09:05", UtcFileTime(2001, 6, 3, 9, 5)},
      {"", UtcFileTime(2001, 6, 10, 12, 0)},
      {"Feb", UtcFileTime(2001, 2, 10, 12, 0)},
      {"Feb 30 2001", FILETIME()},
      {"Jan 1 1979", FILETIME()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to 1 so that a zero result must have been written by the parser and cannot be left
    // over from the initial value.
    FILETIME t = FILETIME::FromValue(1);
    TBBSmodule::ParseListingTime(c.text, t);
    EXPECT_EQ(t.Value(), c.time.Value());
  }
  // A part that should be a number but holds a letter raises an error and is not replaced by a
  // default, unlike a missing part. The last text has a capital O in the place of a zero.
  for (const char* bad : {"Jun xx 15:30", "Jun 5 1x:30", "Jun 5 20O1"}) {
    SCOPED_TRACE(bad);
    FILETIME t;
    EXPECT_THROW(TBBSmodule::ParseListingTime(bad, t), EConvertError);
  }
}

// ---------------------------------------------------------------- aborted downloads and closes

TEST_F(Collection, TheWatchdogAbortsAStalledDownloadAndTheNextFileFollows) {
  FtpServerOptions options;
  options.stall = {"rn01*"};
  Serve(options);
  AddFile("radarnl/rn01.zip", std::string(1 << 20, 'x'));
  AddFile("radarnl/rn02.zip", "radar");
  bool quietAt179 = false;
  When stalled([] { return Downloading("rn01.zip"); },
               [&] {
                 BBSmodule->WatchDogTicks = 0;  // as the last transfer event left it
                 // Pins the exact limit: 179 ticks leave the download running and silent, the
                 // 180th ends it. The state is noted in between, as the action runs inside the
                 // download and the log can no longer show it separately afterwards.
                 for (int i = 0; i < 179; ++i) BBSmodule->WatchDogTimerTimer(nullptr);
                 quietAt179 = LoggedIndex("Execute Watchdog Timer") < 0 && Downloading("rn01.zip");
                 BBSmodule->WatchDogTimerTimer(nullptr);
               });
  Collect({"BBS GET rn*.zip"});
  ASSERT_TRUE(stalled.Done());
  EXPECT_TRUE(quietAt179);
  EXPECT_TRUE(Contains(Outgoing(), "Execute Watchdog Timer"));
  EXPECT_EQ(BBSmodule->WatchDogTicks, 0);
  EXPECT_EQ(CountPrefix(Outgoing(), "Error while collecting file: rn01.zip: "), 1)
      << ::testing::PrintToString(Outgoing());
  EXPECT_FALSE(FileExists(Local("rn01.zip"))) << "the partial file is deleted";
  EXPECT_TRUE(Logged("File received: rn02.zip"));
  EXPECT_EQ(Received(), Lines{"rn02.zip"});
  EXPECT_EQ(W->ProgressBar->maximum(), 0);
}

// A transfer counts as alive by the bytes that it moves, over the files of a
// collection: a run of small files is, a trickle is not.
TEST_F(Collection, TheWatchdogEndsATrickleButNotARunOfSmallFiles) {
  FtpServerOptions options;
  options.trickle = {"rn09*"};
  Serve(options);
  // Each under the threshold, together above it.
  const std::string small(TBBSmodule::kWatchDogAliveBytes / 3 + 1, 's');
  for (const char* name : {"rn01.zip", "rn02.zip", "rn03.zip", "rn04.zip"})
    AddFile(std::string("radarnl/") + name, small);
  // Does not wait for progress, unlike Downloading: the ticks must be set to 100 before the first
  // file's bytes count. They end at 0 only if the sum over the files resets them.
  When firstDownload(
      [] { return BBSmodule->ipwFTP->Action() == ftpDownload && BBSmodule->ipwFTP->RemoteFile() == "rn01.zip"; },
      [] {
        BBSmodule->WatchDogTimer->SetEnabled(false);  // no tick but the test's
        BBSmodule->WatchDogTicks = 100;
      });
  Collect({"BBS GET rn*.zip"});
  ASSERT_TRUE(firstDownload.Done());
  EXPECT_EQ(Received().size(), 4u);
  EXPECT_EQ(BBSmodule->WatchDogTicks, 0);

  // One byte at a time: the watchdog's span passes as over a silent server.
  AddFile("radarnl/rn09.zip", std::string(2048, 't'));
  AddFile("radarnl/rn10.zip", "radar");
  W->ReceivedFiles->Clear();
  int progress = 0;
  bool quietAt179 = false;
  When trickling([] { return Downloading("rn09.zip"); },
                 [&] {
                   BBSmodule->WatchDogTimer->SetEnabled(false);
                   BBSmodule->WatchDogTicks = 0;  // as the listing left it
                   // Starts at 1 and so makes one tick less than the span. The last one is left to
                   // the second watcher below.
                   for (int i = 1; i < TBBSmodule::kWatchDogSpan; ++i) BBSmodule->WatchDogTimerTimer(nullptr);
                   quietAt179 = LoggedIndex("Execute Watchdog Timer") < 0;
                   progress = W->ProgressBar->value();
                 });
  // Fires only after the bar has moved on from the noted value, so at least some bytes arrived
  // between the last two ticks. The final tick must end the download all the same, which shows
  // that a few bytes do not reset the count.
  When moreBytes([&] { return trickling.Done() && Downloading("rn09.zip") && W->ProgressBar->value() > progress; },
                 [] { BBSmodule->WatchDogTimerTimer(nullptr); });
  Collect({"BBS GET rn*.zip"});
  ASSERT_TRUE(moreBytes.Done());
  EXPECT_TRUE(quietAt179);
  EXPECT_TRUE(Contains(Outgoing(), "Execute Watchdog Timer"));
  EXPECT_EQ(CountPrefix(Outgoing(), "Error while collecting file: rn09.zip: "), 1)
      << ::testing::PrintToString(Outgoing());
  EXPECT_FALSE(FileExists(Local("rn09.zip"))) << "the partial file is deleted";
  EXPECT_EQ(Received(), Lines{"rn10.zip"});
}

TEST_F(Collection, ACloseDuringADownloadEndsTheWalkAndThenTheProgram) {
  FtpServerOptions options;
  options.stall = {"rn02*"};
  Serve(options);
  AddFile("radarnl/rn01.zip", "radar");
  AddFile("radarnl/rn02.zip", std::string(1 << 20, 'x'));
  AddFile("radarnl/rn03.zip", "radar");
  AddFile("wk01.zip", "text");
  When stalled([] { return Downloading("rn02.zip"); }, [this] { PostMessage(W, WM_CLOSE); });
  Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
  ASSERT_TRUE(stalled.Done());
  ASSERT_TRUE(W->Closed());
  const Lines log = Logged();
  EXPECT_EQ(CountPrefix(log, "Error while collecting file: rn02.zip: "), 1);
  EXPECT_FALSE(FileExists(Local("rn02.zip")));
  // The close ends the download under way, and neither rn03.zip nor the next product is asked for
  // afterwards.
  EXPECT_EQ(WithPrefix(Commands(), "RETR "), (Lines{"RETR rn01.zip", "RETR rn02.zip"}));
  EXPECT_EQ(CountPrefix(Commands(), "LIST wk"), 0);
  EXPECT_LT(LoggedIndex("ProcessQueue..."), LoggedIndex("FormClose:"));
  EXPECT_EQ(LoggedIndex("Data collection completed "), -1) << "WM_CLOSE in place of WM_BBS_STOP";
  EXPECT_EQ(LoggedIndex("File not present: "), -1);
  // rn01.zip had arrived complete, but nothing had processed it before the close. It is named in
  // the log and deleted, and its name leaves the list on disk, so a later collection would fetch
  // it again.
  EXPECT_TRUE(Contains(log, "Non processed file: rn01.zip"));
  EXPECT_FALSE(FileExists(Local("rn01.zip")));
  EXPECT_TRUE(ReceivedLog::Listed(down_).empty()) << "nothing fetched is left listed, nor what was not fetched";
}

// ---------------------------------------------------------------- hostile servers

// A download that the server cuts short, with its final reply ahead of its
// preliminary one, fails alone: the files after it are asked for and arrive.
TEST_F(Collection, ACutDownloadFailsAloneAndTheNextFilesFollow) {
  HostileFtpOptions options;
  options.cut = {"rn01*"};
  options.cutOrder = "data,226,close,150";
  ServeHostile(options);
  Put("radarnl/rn01.zip", std::string(100000, 'c'));
  Put("radarnl/rn02.zip", "two");
  Put("radarnl/rn03.zip", "three");
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    BBSmodule->PassiveMode = passive;
    W->ReceivedFiles->Clear();
    // The two files that arrive are removed so that the active round fetches them again. rn01.zip
    // needs no removal, as its failed download leaves no file behind.
    for (const char* name : {"rn02.zip", "rn03.zip"}) std::filesystem::remove(Local(name));
    const size_t before = Commands().size();
    Collect({"BBS GET rn*.zip"});
    EXPECT_GE(LoggedIndex("Error while collecting file: rn01.zip: "), 0);
    EXPECT_FALSE(FileExists(Local("rn01.zip")));
    EXPECT_EQ(Received(), (Lines{"rn02.zip", "rn03.zip"}));
    EXPECT_EQ(WithPrefix(Since(Commands(), before), "RETR "),
              (Lines{"RETR rn01.zip", "RETR rn02.zip", "RETR rn03.zip"}));
  }
}

// Listing data without a line break feeds no watchdog, whose span then ends
// the listing; an ABORT line or a close ends it at once. The next collection
// works.
TEST_F(Collection, AListingWithoutLineBreaksFeedsNoWatchdogAndEndsOnAbortOrClose) {
  constexpr int64_t kMiB = 1 << 20;
  HostileFtpOptions options;
  options.endlessList = {"rn*"};
  ServeHostile(options);
  Put("radarnl/rn01.zip", "radar");
  Put("wk01.zip", "text");
  // The server's byte count runs on over the rounds, so each round measures from the value it
  // noted at its start.
  const auto streamed = [this](int64_t from, int64_t bytes) { return hostile_->ListingBytesSent() - from >= bytes; };
  enum Stop { kWatchdog, kAbort, kClose };
  // The close must stay last: it closes the window, after which no further collection can run, and
  // the loop is left there.
  for (const Stop stop : {kWatchdog, kAbort, kClose}) {
    SCOPED_TRACE(stop);
    const int64_t from = hostile_->ListingBytesSent();
    const size_t commands = Commands().size();
    bool quiet = false;
    // Declared outside the action that fills it, as the second watcher has to live on after that
    // action has returned.
    std::unique_ptr<When> more;
    When streaming([&] { return streamed(from, 32 * kMiB); },
                   [&] {
                     if (stop == kAbort) Queue({"ABORT", "EXIT"});
                     if (stop == kClose) PostMessage(W, WM_CLOSE);
                     if (stop != kWatchdog) return;
                     BBSmodule->WatchDogTimer->SetEnabled(false);  // no tick but the test's
                     BBSmodule->WatchDogTicks = 1;
                     // Between 32 and 96 MiB another 64 MiB arrive without a line break. The tick
                     // count, set to 1 before, must still be 1 then; data that counted as life
                     // would have reset it to 0.
                     more = std::make_unique<When>([&] { return streamed(from, 96 * kMiB); },
                                                   [&] {
                                                     quiet = BBSmodule->WatchDogTicks == 1;
                                                     // The count already stands at 1, so starting from 2
                                                     // brings it to one below the span. The watchdog must
                                                     // be silent up to here, and the single call after
                                                     // the loop is the one that ends the listing.
                                                     for (int i = 2; i < TBBSmodule::kWatchDogSpan; ++i)
                                                       BBSmodule->WatchDogTimerTimer(nullptr);
                                                     quiet = quiet && LoggedIndex("Execute Watchdog Timer") < 0;
                                                     BBSmodule->WatchDogTimerTimer(nullptr);
                                                   });
                   });
    Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
    ASSERT_TRUE(streaming.Done());
    EXPECT_TRUE(Logged("Aborted"));
    EXPECT_EQ(CountPrefix(Since(Commands(), commands), "LIST wk"), 0) << "the walk ends with the listing";
    if (stop == kClose) {
      EXPECT_TRUE(W->Closed());
      EXPECT_LT(LoggedIndex("Aborted"), LoggedIndex("FormClose:"));
      break;
    }
    if (stop == kWatchdog) {
      ASSERT_TRUE(more && more->Done());
      EXPECT_TRUE(quiet) << "the data without a line break counted as life";
      EXPECT_TRUE(Contains(Outgoing(), "Execute Watchdog Timer"));
      EXPECT_TRUE(Queue().empty());
    } else {
      EXPECT_EQ(Queue(), Lines{"Exit"}) << "the ABORT line's EXIT survives";
      // The surviving Exit line is taken out, or the next collection's command tick would find it
      // ahead of the new lines and end the program.
      W->FromPresentation->Clear();
    }
    W->ReceivedFiles->Clear();
    std::filesystem::remove(Local("wk01.zip"));
    Collect({"BBS GET wk*.zip"});
    EXPECT_EQ(Received(), Lines{"wk01.zip"});
  }
}

// A listing of many entries: an entry costs little more than its name, and
// an ABORT line or a close ends the comparison and the downloads at once.
// The next collection works.
TEST_F(Collection, AHugeListingCostsLittleMemoryAndEndsOnAbortOrClose) {
  constexpr long kEntries = 100000;
  HostileFtpOptions options;
  options.manyList = {"rn*"};
  options.manyCount = kEntries;
  ServeHostile(options);
  Put("radarnl/rn01.zip", "radar");
  Put("wk01.zip", "text");
  // Listed and compared: a quarter of the entries is chosen.
  const auto comparing = [] {
    // No FTP action in progress together with a full entry list means that the listing is over and
    // the downloads have not begun. At least 25000 chosen entries out of 100000 put the moment
    // well inside the comparison, with most of it still to do.
    return BBSmodule->ipwFTP->Action() == ftpNoAction && BBSmodule->ListEntries->size() == kEntries &&
           BBSmodule->GetEntries->size() >= kEntries / 4;
  };
  const auto downloading = [] { return BBSmodule->ipwFTP->Action() == ftpDownload; };
  // The ABORT line as the watchdog's next tick finds it.
  const auto abort = [this] {
    // The tick is called directly after the line was queued, so the abort takes effect at a known
    // point and does not depend on when the timer would fire next.
    Queue({"ABORT"});
    BBSmodule->WatchDogTimerTimer(nullptr);
  };

  {
    SCOPED_TRACE("ABORT during the downloads");
    When during(downloading, abort);
    Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
    ASSERT_TRUE(during.Done());
    EXPECT_EQ(CountPrefix(Logged(), "Collect file: "), 1);
    EXPECT_LE(CountPrefix(Commands(), "RETR "), 1);
    EXPECT_EQ(CountPrefix(Commands(), "LIST wk"), 0);
    EXPECT_TRUE(Queue().empty());
  }
  {
    SCOPED_TRACE("ABORT during the comparison");
    // The entries left by the block before are released before the heap is measured. Otherwise the
    // new list would take over their memory, and the difference would come out too small.
    BBSmodule->ClearEntryList(BBSmodule->ListEntries.get());
    const int64_t before = tidewell_test::HeapBytesInUse();
    int64_t used = 0;
    When during(comparing, [&] {
      used = tidewell_test::HeapBytesInUse() - before;
      abort();
    });
    const size_t retrs = static_cast<size_t>(CountPrefix(Commands(), "RETR "));
    Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
    ASSERT_TRUE(during.Done());
    // Names of 18 characters; each entry was a record of 280 bytes, copied
    // once more when chosen.
    EXPECT_LT(used / kEntries, 128) << used;
    const Lines added = WithPrefix(Logged(), "Adding new: ");
    ASSERT_FALSE(added.empty());
    // The last of the generated names.
    EXPECT_LT(added.back(), "Adding new: rn000000100000.zip") << "the comparison stopped";
    EXPECT_EQ(static_cast<size_t>(CountPrefix(Commands(), "RETR ")), retrs) << "nothing fetched";
    EXPECT_EQ(CountPrefix(Commands(), "LIST wk"), 0);
    W->ReceivedFiles->Clear();
    Collect({"BBS GET wk*.zip"});
    EXPECT_EQ(Received(), Lines{"wk01.zip"});
  }
  {
    // Comes last of the three blocks because the window is closed afterwards.
    SCOPED_TRACE("a close during the comparison");
    const size_t retrs = static_cast<size_t>(CountPrefix(Commands(), "RETR "));
    When during(comparing, [this] { PostMessage(W, WM_CLOSE); });
    Collect({"BBS GET rn*.zip"});
    ASSERT_TRUE(during.Done());
    EXPECT_TRUE(W->Closed());
    EXPECT_EQ(static_cast<size_t>(CountPrefix(Commands(), "RETR ")), retrs);
  }
}

// ---------------------------------------------------------------- retries, with a dial-up line

// The Internet library's stand-in: no connection, and every dial fails
// (a test may change both: the stand-in reads its settings at every call).
class DialUp : public Collection {
 protected:
  void SetUp() override {
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", cfg_.Path().c_str());
    online_ = std::make_unique<ScopedEnv>("TIDEWELL_STUB_INET_ONLINE", "0");
    dial_ = std::make_unique<ScopedEnv>("TIDEWELL_STUB_INET_DIAL", "631");
    inet::SetModuleForTesting(std::string(TIDEWELL_INET_STUB_DIR) + "/libtidewell-inet-stub.so");
    Collection::SetUp();
    ASSERT_NE(frmNetConnection, nullptr);
  }
  void TearDown() override {
    Collection::TearDown();
    inet::SetModuleForTesting("");
  }
  // A tick of the dial timer, which runs 10 s after it was switched on.
  void Tick() {
    ASSERT_TRUE(BBSmodule->DialTimer->Enabled());
    ASSERT_EQ(BBSmodule->DialTimer->Interval(), 10000);
    BBSmodule->DialTimerTimer(nullptr);
  }
  Lines Countdown() const {
    Lines r = WithPrefix(Logged(), "Next try in ");
    return r;
  }
  static Lines FullCountdown() {
    Lines r;
    for (int n = 10; n >= 1; --n) r.push_back("Next try in " + std::to_string(n) + " seconds");
    return r;
  }
  TempDir cfg_;
  std::unique_ptr<ScopedEnv> config_, online_, dial_;
};

TEST_F(DialUp, AnAttemptDialsOnlyWithoutAConnection) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  {
    SCOPED_TRACE("already online");
    // These override the fixture's settings for this block only. Being local objects they end with
    // it, before the next block sets its own.
    ScopedEnv online("TIDEWELL_STUB_INET_ONLINE", "1"), flags("TIDEWELL_STUB_INET_FLAGS", "6");
    Collect({"BBS GET rn*.zip"});
    EXPECT_TRUE(Logged("Internet Dial Already Connection: 0"));
    EXPECT_TRUE(Logged("Online  Lan Proxy"));
    EXPECT_TRUE(Logged("File received: rn01.zip"));
    EXPECT_FALSE(frmNetConnection->isVisible()) << "no hang-up question for a line it did not dial";
  }
  {
    SCOPED_TRACE("dialled, then the logon fails");
    ScopedEnv dial("TIDEWELL_STUB_INET_DIAL", "0");
    BBSmodule->FtpPassword = "wrong";
    Collect({"BBS GET rn*.zip", "BBS GET wk*.zip"});
    EXPECT_TRUE(Logged("Internet Dial OK: 7"));
    EXPECT_TRUE(Logged("Online  Modem"));
    EXPECT_TRUE(Contains(Outgoing(), "530 Login incorrect."));
    // The question appears because this collection dialled the line itself; in the block above,
    // where the line was already up, it must not appear. It is shown even though the logon failed,
    // as the line is still open.
    EXPECT_TRUE(frmNetConnection->isVisible()) << "the hang-up question";
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(BBSmodule->Attempts, 5);
    // Answers the question, so that the window does not stay open beyond the block.
    frmNetConnection->btbtnCancelClick(nullptr);
  }
}

// A dial-up profile that cannot be dialled (the module reports why) is said
// once, at level 0; without a profile nothing is said.
TEST_F(DialUp, DialingThatCannotWorkIsSaidOnce) {
  Serve();
  AddFile("radarnl/rn01.zip", "radar");
  const std::string line = "Dialling not available: NetworkManager's nmcli is not installed";
  ScopedEnv online("TIDEWELL_STUB_INET_ONLINE", "1"),
      flags("TIDEWELL_STUB_INET_FLAGS", std::to_string(INET_CONNECTION_LAN | INET_DIALER_NOT_INSTALLED).c_str());
  Collect({"BBS GET rn*.zip"});
  EXPECT_FALSE(Contains(Outgoing(), line)) << "no profile";
  std::filesystem::create_directories(cfg_.File("tidewell"));
  // Written only after the first collection, so that one window shows both behaviours: silence
  // without a profile, then the message in the first collection with one and silence again in the
  // second.
  ASSERT_TRUE(WriteFileBytes(cfg_.File("tidewell/registry.ini"), "[RemoteAccess]\nInternetProfile=Office\n"));
  for (int collection = 1; collection <= 2; ++collection) {
    SCOPED_TRACE(collection);
    const size_t sentBefore = Outgoing().size();
    Collect({"BBS GET rn*.zip"});
    EXPECT_EQ(Contains(Since(Outgoing(), sentBefore), line), collection == 1);
    EXPECT_TRUE(Logged("Internet Dial Already Connection: 0"));
    EXPECT_TRUE(Logged("Online  Lan"));
  }
}

TEST_F(Collection, DialingWithoutTheInternetModuleIsSaid) {
  ASSERT_EQ(frmNetConnection, nullptr);
  TempDir cfg;
  ScopedEnv config("XDG_CONFIG_HOME", cfg.Path().c_str());
  std::filesystem::create_directories(cfg.File("tidewell"));
  ASSERT_TRUE(WriteFileBytes(cfg.File("tidewell/registry.ini"), "[RemoteAccess]\nInternetProfile=Office\n"));
  Serve();
  Collect({"BBS GET rn*.zip"});
  EXPECT_TRUE(
      Contains(Outgoing(), "Dialling not available: the Internet module " + inet::ModuleName() + " cannot be used"));
}

TEST_F(DialUp, ThreeAttemptsThenTheCollectionEndsWithItsLinesQueued) {
  Queue({"BBS GET rn*.zip", "BBS LAST rnddmmuu.zip 1 0 3"});
  W->Command(W->Timer.get());
  const TDateTime start = Now();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    W->WissenClick(nullptr);
    Tick();
    EXPECT_EQ(BBSmodule->Attempts, attempt);
    EXPECT_TRUE(Logged("Internet Dial Not OK: 0"));
    // The first attempt dials at once; the second and third are preceded by a full countdown from
    // 10 to 1. The log is cleared before each tick, so each attempt shows its own lines only.
    EXPECT_EQ(Countdown(), attempt == 1 ? Lines{} : FullCountdown());
    EXPECT_EQ(LoggedIndex("WinSock : "), -1) << "no logon after a failed dial";
  }
  // Times are counted in days, hence the factor. Two of the three attempts wait, which makes 20
  // seconds.
  EXPECT_NEAR((Now() - start) * SecsPerDay, 20.0, 0.5) << "two countdowns of 10 s";
  W->WissenClick(nullptr);
  Tick();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(BBSmodule->Attempts, 3);
  EXPECT_EQ(LoggedIndex("Internet Dial"), -1) << "the fourth tick makes no attempt";
  // Failed dials keep the lines, unlike a failed logon, which empties the queue: a line that is
  // down now may work later, so the command loop can try the same lines again.
  EXPECT_EQ(Queue(), (Lines{"BBS GET rn*.zip", "BBS LAST rnddmmuu.zip 1 0 3"}));
  EXPECT_TRUE(W->Timer->Enabled()) << "the command loop starts the same collection again";
}

TEST_F(DialUp, AbortOrCloseEndsTheCountdown) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "abort");
    W->WissenClick(nullptr);
    Queue({"BBS GET rn*.zip", "EXIT"});
    W->Command(W->Timer.get());
    // This first attempt fails without a wait and leaves Attempts at 1. Only the second tick,
    // further down, runs the countdown that is to be interrupted.
    Tick();
    ASSERT_EQ(BBSmodule->Attempts, 1);
    W->WissenClick(nullptr);
    When during([this] { return Logged("Next try in 7 seconds"); },
                [&] {
                  if (close)
                    PostMessage(W, WM_CLOSE);
                  else
                    Queue({"ABORT"});
                });
    Tick();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(during.Done());
    const Lines full = FullCountdown();
    // The watcher acts at "7 seconds", the fourth line after 10, 9 and 8. No line for 6 may
    // follow, so the countdown has to notice the abort or the close within the same second.
    EXPECT_EQ(Countdown(), Lines(full.begin(), full.begin() + 4));
    EXPECT_TRUE(Logged("Is Aborted .."));
    EXPECT_EQ(LoggedIndex("Internet Dial"), -1);
    if (close) {
      EXPECT_TRUE(W->Closed());
      EXPECT_EQ(LoggedIndex("Data collection completed "), -1);
    } else {
      // The interrupted countdown comes before its dial, so it is not counted as a second attempt.
      EXPECT_EQ(BBSmodule->Attempts, 1);
      EXPECT_EQ(Queue(), Lines{"Exit"}) << "an EXIT line comes back as Exit";
      W->FromPresentation->Clear();
    }
  }
}

// ---------------------------------------------------------------- end of a collection, aged files

TEST_F(Collection, TheEndOfACollectionIsReportedOnce) {
  clock_->Set(At(2001, 6, 15, 14, 5, 9));
  const std::string time = TimeToStr(Now());
  // The state is set to the opposite of what the end of a collection must leave: command timer
  // off, buttons switched, watchdog on. The checks below then prove that the end itself changed
  // each of them.
  W->Timer->SetEnabled(false);
  W->SetButtons(false, true);
  BBSmodule->WatchDogTimer->SetEnabled(true);
  const size_t sentBefore = Outgoing().size();
  // A second one that arrives while the first runs is dropped.
  When during([this] { return W->Processing; }, [this] { PostMessage(W, WM_BBS_STOP); });
  PostMessage(W, WM_BBS_STOP);
  ASSERT_TRUE(RunUntil([this] { return LoggedIndex("No data collected") >= 0; }, 5000));
  // Messages run a little longer, so that a second report, if the duplicate message had caused
  // one, would be in the list before it is compared.
  tidewell_test::RunFor(50);
  EXPECT_TRUE(during.Done());
  const Lines closing = {"Data collection completed " + time, "No data collected (" + time + ") "};
  EXPECT_EQ(Since(Outgoing(), sentBefore), closing);
  EXPECT_TRUE(W->Timer->Enabled());
  EXPECT_TRUE(W->Afsluiten->isEnabled());
  EXPECT_FALSE(W->Disconnect->isEnabled());
  EXPECT_FALSE(BBSmodule->WatchDogTimer->Enabled());
  EXPECT_FALSE(W->Processing);
  // One that comes afterwards runs an empty end of its own.
  PostMessage(W, WM_BBS_STOP);
  ASSERT_TRUE(RunUntil([&] { return Since(Outgoing(), sentBefore).size() == 4; }, 5000));
  EXPECT_EQ(Since(Outgoing(), sentBefore + 2), closing);
}

TEST_F(Collection, DelrelRemovesWhatIsOlderThanTheCutOff) {
  const TDateTime now = At(2001, 6, 15, 14, 37, 24);
  clock_->Set(now);
  TempDir aged;
  // Takes the age in seconds, turned into days for the clock's time. A negative age gives a time
  // ahead of the clock, as future.zip uses with one hour.
  const auto stamp = [&](const std::string& name, double secondsBack) {
    const std::string path = aged.File(name);
    WriteFileBytes(path, "x");
    SetLastWriteTime(path, LocalDateTimeToFileTime(now - secondsBack / SecsPerDay));
  };
  struct Case {
    int hours;
    Lines kept;
  };
  const double day = 86400;
  // Only files strictly older than the limit go. At 24 hours edge.zip, exactly 86400 seconds old,
  // stays, while older.zip with 2 seconds more is removed; 168 hours keep both. OLD.ZIP goes in
  // each round, as the mask ignores case. The hidden file, the directory, keep.txt, the read-only
  // file and the one dated ahead stay even at 0 hours.
  const Case cases[] = {
      {0, {".hidden.zip", "future.zip", "keep.txt", "readonly.zip", "sub.zip"}},
      {24, {".hidden.zip", "edge.zip", "fresh.zip", "future.zip", "keep.txt", "readonly.zip", "sub.zip"}},
      {168, {".hidden.zip", "edge.zip", "fresh.zip", "future.zip", "keep.txt", "older.zip", "readonly.zip", "sub.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours);
    std::filesystem::remove_all(aged.Path());
    std::filesystem::create_directories(aged.File("sub.zip"));
    SetLastWriteTime(aged.File("sub.zip"), LocalDateTimeToFileTime(now - 30 * day / SecsPerDay));
    stamp("fresh.zip", 10);
    stamp("future.zip", -3600);
    stamp("edge.zip", day);
    stamp("older.zip", day + 2);
    stamp("OLD.ZIP", 30 * day);
    stamp(".hidden.zip", 30 * day);
    stamp("keep.txt", 30 * day);
    stamp("readonly.zip", 30 * day);
    // Set after stamp has written and dated the file, as a read-only file could not be opened for
    // that write.
    SetReadOnly(aged.File("readonly.zip"), true);
    W->WissenClick(nullptr);
    W->DebugLevel = 40;
    W->Delrel(aged.Path(), "*.zip", std::chrono::hours(c.hours));
    Lines left;
    for (const auto& e : std::filesystem::directory_iterator(aged.Path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.kept);
    // The read-only file is logged like the others although it stays: the line is about the
    // attempt, and only the directory's contents tell whether the file went.
    EXPECT_TRUE(Logged("Delete " + aged.Path() + "\\readonly.zip"));
    EXPECT_TRUE(Logged("Delete " + aged.Path() + "\\OLD.ZIP"));
    EXPECT_EQ(LoggedIndex("Delete " + aged.Path() + "\\.hidden"), -1);
    EXPECT_EQ(Logged().front(), "Delrel: " + aged.Path() + "\\*.zip " + std::to_string(c.hours));
    SetReadOnly(aged.File("readonly.zip"), false);
  }
}

}  // namespace

namespace {

// A server that takes the connection and never greets: the logon hangs.
TEST_F(Collection, ACloseDuringAHangingLogonAbortsIt) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0 from the initialisation, which lets the system choose a free one. getsockname
  // reads the chosen number back after the bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The connection is never accepted here. The system completes it from the backlog all the same,
  // so the client is connected and then waits for a greeting that does not come.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  UseServerAt("127.0.0.1", ntohs(addr.sin_port));
  When logon([] { return BBSmodule && BBSmodule->ipwFTP->Action() == ftpLogon; }, [this] { PostMessage(W, WM_CLOSE); });
  const auto start = std::chrono::steady_clock::now();
  Queue({"BBS GET rn*.zip"});
  W->Command(W->Timer.get());
  // Returns only when the logon has ended. The close is posted and handled by the messages that
  // run inside this call, which is why the watcher can be checked directly after it.
  BBSmodule->DialTimerTimer(nullptr);
  ASSERT_TRUE(logon.Done());
  ASSERT_TRUE(RunUntil([this] { return W->Closed(); }, 20000));
  // Kept below the wait's own limit, so the test tells a logon ended by the close from one that
  // merely ran into some time-out later on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_LT(LoggedIndex("Aborted"), LoggedIndex("FormClose:"));
  ::close(listener);
}

}  // namespace
