// The FTP client against a real FTP server (and a real FTP proxy) on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "platform/app/Messages.h"
#include "platform/app/Timer.h"
#include "platform/files/Files.h"
#include "platform/ftp/TipwFTP.h"
#include "support/FtpServer.h"
#include "support/TestSupport.h"

using namespace platform;
using tidewell_test::FtpProxy;
using tidewell_test::FtpServer;
using tidewell_test::FtpServerOptions;
using tidewell_test::HostileFtpOptions;
using tidewell_test::HostileFtpServer;
using tidewell_test::TempDir;

namespace {

// Holds one OnDirList event field by field, so that a test can still look at it after the listing
// has returned.
struct Entry {
  std::string line, name;
  bool dir;
  int64_t size;
  std::string time;
};

// The detour through unsigned char is needed because toupper is undefined for negative values,
// which a plain char above 127 may have.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Looks for the stem without regard to case, so the test does not depend on the exact wording of
// the abort text.
bool HasAbo(const std::string& s) { return Upper(s).find("ABO") != std::string::npos; }

// Month, day and time of day (or year) as the server lists a UTC time.
std::string ListedTime(time_t t, bool year) {
  std::tm tm{};
  // UTC rather than local time keeps the expected text the same in whatever time zone the test
  // runs.
  gmtime_r(&t, &tm);
  char month[8];
  std::strftime(month, sizeof month, "%b", &tm);
  char rest[16];
  if (year)
    std::snprintf(rest, sizeof rest, "%d", tm.tm_year + 1900);
  else
    std::snprintf(rest, sizeof rest, "%02d:%02d", tm.tm_hour, tm.tm_min);
  // The day is not padded while the hour has two digits, which is the form the client hands on.
  // For 978264000 this gives "Dec 31 2000" with year set and "Dec 31 12:00" without.
  return std::string(month) + " " + std::to_string(tm.tm_mday) + " " + rest;
}

// Pairs one client with a server on loopback and records what the client reports. Tests drive the
// client through Logon, List and Download, then compare these records with the commands the server
// saw.
class FtpTest : public ::testing::Test {
 protected:
  TempDir root, local;
  std::unique_ptr<FtpServer> server;
  // Held by pointer so that a test can delete the client while one of its actions is still
  // running.
  std::unique_ptr<TipwFTP> ftp = std::make_unique<TipwFTP>();
  // The number is the direction: 0 for a command sent, 1 for a reply received, anything else for
  // information from the client.
  std::vector<std::pair<int, std::string>> trail;
  std::vector<Entry> entries;
  // Running byte totals, not chunk sizes. Download clears them first; a test that starts the
  // action itself must do so too if it relies on them.
  std::vector<int64_t> progress;

  // It just assigns the handlers and leaves the session alone, so a test that put in a handler of
  // its own can call it again to get the recording ones back.
  void SetUp() override {
    ftp->OnPITrail = [this](TObject*, int dir, const std::string& m) { trail.emplace_back(dir, m); };
    ftp->OnDirList = [this](TObject* sender, const std::string& line, const std::string& name, bool dir, int64_t size,
                            const std::string& time) {
      EXPECT_EQ(sender, ftp.get());
      entries.push_back({line, name, dir, size, time});
    };
    ftp->OnTransfer = [this](TObject*, int64_t n) { progress.push_back(n); };
  }

  void Start(FtpServerOptions options = {}, const std::string& dir = "") {
    // The old server goes before the new one is made. A test can therefore call Start once per
    // case, and its command counts begin at zero each time.
    server.reset();
    server = std::make_unique<FtpServer>(dir.empty() ? root.Path() : dir, options);
    // A failed assertion leaves this helper, not the test that called it; Direct is then skipped
    // and the client keeps its former settings.
    ASSERT_TRUE(server->Running()) << server->Error();
    Direct();
  }

  // Separate from Start so that a test can restore good settings after it has spoiled the user
  // name or the password.
  void Direct() {
    ftp->SetRemoteHost(server->Host());
    ftp->SetRemotePort(server->Port());
    ftp->SetUser(server->User());
    ftp->SetPassword(server->Password());
  }

  // A hostile server in place of the well-behaved one.
  void StartHostile(HostileFtpOptions options) {
    // Serves the same root directory, so files are put there with WriteFileBytes on root rather
    // than with AddFile.
    hostile = std::make_unique<HostileFtpServer>(root.Path(), options);
    ASSERT_TRUE(hostile->Running()) << hostile->Error();
    ftp->SetRemoteHost(hostile->Host());
    ftp->SetRemotePort(hostile->Port());
    ftp->SetUser("tidewell");
    ftp->SetPassword("pw");
  }
  // Null until StartHostile has run, so CountHostile may be called only after it.
  std::unique_ptr<HostileFtpServer> hostile;

  void Logon() {
    // A logon that raises leaves here before the mode is set. Setting the mode sends nothing by
    // itself: the logon test finds USER, PASS and PWD as the complete list of commands afterwards.
    ftp->SetAction(ftpLogon);
    ftp->SetTransferMode(tmBinary);
  }

  std::vector<std::string> List(const std::string& mask) {
    // Cleared first, so that indexes into entries refer to the latest listing. If the action
    // raises, entries keeps whatever events came before.
    entries.clear();
    ftp->SetRemoteFile(mask);
    ftp->SetAction(ftpListDirectoryLong);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  std::string Download(const std::string& remote, const std::string& localName) {
    progress.clear();
    ftp->SetRemoteFile(remote);
    // Written with a backslash but read back through File(), so a download also relies on the
    // client taking the backslash as a directory separator.
    ftp->SetLocalFile(local.Path() + "\\" + localName);
    ftp->SetAction(ftpDownload);
    std::string data;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(ReadFileBytes(local.File(localName), data));
    return data;
  }

  size_t CountHostile(const std::string& command) const {
    size_t n = 0;
    // Adds 1 for an exact match of the whole command, unlike CountCommands, which compares just
    // the beginning.
    for (const auto& c : hostile->Commands()) n += c == command;
    return n;
  }

  int CountCommands(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match at the start alone, so this is a prefix test. "PORT " thus
    // counts each PORT command whatever address and port follow.
    for (const auto& c : server->Commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  std::string TrailText() const {
    std::string all;
    // Puts the direction in front of each message, so that a search for "1 421 " finds a 421 reply
    // that was received and not the same digits elsewhere.
    for (const auto& [dir, m] : trail) all += std::to_string(dir) + " " + m + "\n";
    return all;
  }
};

// Runs the action and returns the message of the EIPWCore it raised ("" for none).
template <typename F>
std::string Failure(F&& action) {
  // Exceptions of other types pass through and fail the test, so an unexpected kind of error is
  // not mistaken for the one under test.
  try {
    action();
  } catch (const EIPWCore& e) {
    return e.Message;
  }
  return "";
}

TEST_F(FtpTest, LogonReadsTheWorkingDirectoryAndKeepsThePasswordOutOfTheTrail) {
  struct Case {
    const char* home;
    const char* path;
  } cases[] = {{"", "/"}, {"pub/wx", "/pub/wx"}};
  // An empty home makes the server's root the working directory, so PWD must answer "/"; with
  // "pub/wx" it must answer "/pub/wx".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    TempDir dir;
    FtpServerOptions options;
    options.home = c.home;
    trail.clear();
    Start(options, dir.Path());
    // The directory is made after Start, because the server object must exist, and before Logon,
    // because the session begins in it.
    server->AddDir(c.home);
    EXPECT_FALSE(ftp->WinsockInfo().empty());
    EXPECT_FALSE(ftp->WinsockStatus().empty());
    Logon();
    EXPECT_EQ(ftp->RemotePath(), c.path);
    // 257 is the reply to PWD, the last command of the logon.
    EXPECT_EQ(ftp->LastReply().substr(0, 4), "257 ");
    EXPECT_EQ(ftp->Action(), ftpNoAction);

    std::vector<std::string> sent, received, info;
    for (const auto& [dir, m] : trail) (dir == 0 ? sent : dir == 1 ? received : info).push_back(m);
    // The client masks the password with eight stars and the server's own record with six, so the
    // two lists differ although they describe the same commands.
    EXPECT_EQ(sent, (std::vector<std::string>{"USER tidewell", "PASS ********", "PWD"}));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().substr(0, 4), "220 ");
    EXPECT_FALSE(info.empty());
    EXPECT_EQ(TrailText().find(server->Password()), std::string::npos) << TrailText();
    EXPECT_EQ(server->Commands(), (std::vector<std::string>{"USER tidewell", "PASS ******", "PWD"}));
    ftp->SetAction(ftpLogoff);
  }
}

TEST_F(FtpTest, FailuresCarryTheClientsErrorText) {
  Start();
  // Nothing before the logon.
  EXPECT_EQ(Failure([&] { List(""); }), "Not logged on");

  ftp->SetPassword("wrong");
  // A logon that the server refuses must leave the client logged off, which the listing after it
  // confirms.
  const std::string refused = Failure([&] { Logon(); });
  EXPECT_EQ(refused, "530 Login incorrect.");
  EXPECT_EQ(ftp->LastReply(), "530 Login incorrect.");
  EXPECT_EQ(TrailText().find("wrong"), std::string::npos);
  EXPECT_EQ(Failure([&] { List(""); }), "Not logged on");

  // No server at all.
  const int port = server->Port();
  // The port number was read while the server still ran. Setting it again aims the client at a
  // port where nothing listens any more.
  server->Stop();
  ftp->SetRemotePort(port);
  // The full text comes from the library and may vary, so just the word common to such messages is
  // checked.
  EXPECT_NE(Upper(Failure([&] { Logon(); })).find("CONNECT"), std::string::npos);

  // The server is stopped by now, so these texts also show that the values are checked before any
  // connection is tried; otherwise a connect error would come back.
  ftp->SetRemoteHost("");
  EXPECT_EQ(Failure([&] { Logon(); }), "No remote host given");
  // Nothing from outside may change the URL or add a command.
  ftp->SetRemoteHost("127.0.0.1/x@y");
  EXPECT_EQ(Failure([&] { Logon(); }), "Invalid remote host 127.0.0.1/x@y");
  ftp->SetRemoteHost("127.0.0.1");
  ftp->SetUser("tidewell\r\nDELE x");
  EXPECT_EQ(Failure([&] { Logon(); }), "Invalid user name: it contains a line break or NUL");
  EXPECT_EQ(Failure([&] { ftp->SetAction(42); }), "Unknown action 42");
}

TEST_F(FtpTest, AnOptionTheLibraryRefusesFailsTheActionAndTheClientGoesOn) {
  // libcurl takes no text longer than 8,000,000 bytes.
  const std::string huge(8'000'001, 'x');
  Start();
  server->AddFile("rn01.zip", "radar");
  struct Case {
    const char* option;
    std::function<void()> refused;
  };
  const Case logons[] = {
      {"USERNAME", [&] { ftp->SetUser(huge); }},
      {"PASSWORD", [&] { ftp->SetPassword(huge); }},
  };
  for (const auto& c : logons) {
    SCOPED_TRACE(c.option);
    // The value may be stored without complaint; it is the logon after it that has to raise.
    c.refused();
    // Without the user name libcurl would have logged on anonymously.
    EXPECT_EQ(Failure([&] { Logon(); }).rfind(std::string("Cannot set the FTP option ") + c.option + ": ", 0), 0u);
    // No command went out, so the refused option stopped the logon before the server was spoken
    // to.
    EXPECT_TRUE(server->Commands().empty());
    EXPECT_EQ(ftp->Action(), ftpNoAction);
    Direct();
  }
  Logon();
  // With a session open the setter changes the directory at once and so raises by itself. The old
  // path must survive, and the listing below must still work in it.
  EXPECT_EQ(Failure([&] { ftp->SetRemotePath(huge); }).rfind("Cannot set the FTP option URL: ", 0), 0u);
  EXPECT_EQ(ftp->RemotePath(), "/");
  EXPECT_EQ(List(""), std::vector<std::string>{"rn01.zip"});
}

TEST_F(FtpTest, ChangesDirectoryAndRefusesAMissingOne) {
  Start();
  server->AddFile("sub/radarnl/rn01.zip", "rn");
  Logon();
  ftp->SetRemotePath("/sub");
  EXPECT_EQ(ftp->RemotePath(), "/sub");
  ftp->SetRemotePath("radarnl/");  // relative to the working directory
  EXPECT_EQ(ftp->RemotePath(), "/sub/radarnl");
  EXPECT_EQ(List(""), (std::vector<std::string>{"rn01.zip"}));
  // The setter sends the CWD itself, which is why a missing directory raises there. The listing
  // that follows must find the session already in place and send no second one.
  EXPECT_EQ(CountCommands("CWD /sub/radarnl"), 1) << "one change of directory for both";

  EXPECT_EQ(Failure([&] { ftp->SetRemotePath("/nothing/here/"); }), "550 No such file or directory.");
  EXPECT_EQ(ftp->LastReply(), "550 No such file or directory.");
  EXPECT_EQ(ftp->RemotePath(), "/sub/radarnl");
  EXPECT_EQ(List(""), (std::vector<std::string>{"rn01.zip"})) << "still in the old directory";

  // Two levels up from /sub/radarnl is the root, and the result is stored resolved, without the
  // dots.
  ftp->SetRemotePath("../..");
  EXPECT_EQ(ftp->RemotePath(), "/");
  EXPECT_EQ(List(""), (std::vector<std::string>{"sub"}));
}

TEST_F(FtpTest, ListsEntriesWithTheirFields) {
  // An hour ago is recent enough to be listed with a time of day, while the old date is listed
  // with its year, so both forms of the time field are covered.
  const time_t recent = std::time(nullptr) - 3600;
  const time_t old = 978264000;  // 2000-12-31 12:00 UTC
  FtpServerOptions options;
  options.failList = {"broken*"};
  Start(options);
  server->AddFile("rn01.zip", std::string(1234, 'x'), recent);
  server->AddFile("rn02.zip", "", recent);
  server->AddFile("old.zip", "12345", old);
  server->AddFile("RN03.ZIP", "1", recent);
  server->AddFile("text/wk01.zip", "1", recent);
  Logon();

  // The names come in byte order, capitals before small letters. The indexes below depend on it: 1
  // is old.zip, 2 is rn01.zip and 4 is the directory.
  EXPECT_EQ(List(""), (std::vector<std::string>{"RN03.ZIP", "old.zip", "rn01.zip", "rn02.zip", "text"}));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].size, 1234);
  EXPECT_FALSE(entries[2].dir);
  EXPECT_EQ(entries[2].time, ListedTime(recent, false));
  EXPECT_NE(entries[2].line.find("rn01.zip"), std::string::npos);
  EXPECT_EQ(entries[1].time, "Dec 31 2000");
  EXPECT_EQ(entries[1].size, 5);
  EXPECT_TRUE(entries[4].dir);
  EXPECT_FALSE(trail.empty());
  // 226 closes the data transfer, so the client has read the reply after the listing and left none
  // for the next command.
  EXPECT_EQ(ftp->LastReply().substr(0, 4), "226 ");

  // A mask is the listing's argument, not part of the URL (no SIZE).
  EXPECT_EQ(List("rn*.zip"), (std::vector<std::string>{"rn01.zip", "rn02.zip"}));
  // List has replaced the entries, so index 1 is now rn02.zip, the empty file.
  EXPECT_EQ(entries[1].size, 0);
  // A mask that matches nothing gives an empty list, not an error.
  EXPECT_EQ(List("zz*.zip"), std::vector<std::string>{});
  EXPECT_EQ(List("old.zip"), (std::vector<std::string>{"old.zip"}));
  EXPECT_EQ(CountCommands("LIST rn*.zip"), 1);
  EXPECT_EQ(CountCommands("SIZE"), 0);
  // One for each listing so far: the whole directory, rn*.zip, zz*.zip and old.zip.
  EXPECT_EQ(CountCommands("PORT "), 4);  // active unless told otherwise

  EXPECT_EQ(Failure([&] { List("broken*"); }), "550 Cannot list broken*.");
  EXPECT_EQ(Failure([&] { List("x\r\nDELE rn01.zip"); }), "Invalid remote file: it contains a line break or NUL");
  // Shows that the session outlived both failures and that the DELE hidden in the mask did not
  // reach the server, since the file is still there.
  EXPECT_EQ(List("rn01.zip"), std::vector<std::string>{"rn01.zip"});
}

TEST_F(FtpTest, AOneDigitHourIsHandedOnWithTwoDigits) {
  FtpServerOptions options;
  options.oneDigitHours = true;
  Start(options);
  const time_t before = std::time(nullptr) - 120;
  // Cuts the time to midnight UTC and adds 5:07. At 12:00 UTC that is today's 5:07; at 3:00 it
  // would lie ahead, so the next line takes a day off. Either way the file is less than about a
  // day old and is listed with its time, not its year.
  time_t t = before / 86400 * 86400 + 5 * 3600 + 7 * 60;
  if (t > before) t -= 86400;
  server->AddFile("rn01.zip", "x", t);
  Logon();
  ASSERT_EQ(List(""), std::vector<std::string>{"rn01.zip"});
  // The raw line keeps the hour as the server sent it; just the separate time field is brought to
  // two digits.
  EXPECT_NE(entries[0].line.find("  5:07 rn01.zip"), std::string::npos) << entries[0].line;
  EXPECT_EQ(entries[0].time, ListedTime(t, false));
}

TEST_F(FtpTest, AHandlersExceptionLeavesThroughTheAction) {
  Start();
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) server->AddFile(name, "x");
  Logon();
  ftp->SetPassive(true);
  int seen = 0;
  ftp->OnDirList = [&](TObject*, const std::string&, const std::string&, bool, int64_t, const std::string&) {
    // Thrown in the second of three events, so that one is left over which must not be delivered
    // any more.
    if (++seen == 2) throw EConvertError("'x' is not a valid integer value");
  };
  // Failure would not do here: the handler's exception must arrive with its own type, not turned
  // into an EIPWCore.
  try {
    List("");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'x' is not a valid integer value");
  }
  EXPECT_EQ(seen, 2) << "no event after the exception";
  EXPECT_EQ(ftp->Action(), ftpNoAction);
  // Puts the recording handler back without a new logon, so the listing after it shows that the
  // client can still be used.
  SetUp();
  EXPECT_EQ(List(""), (std::vector<std::string>{"a.zip", "b.zip", "c.zip"}));
}

TEST(FtpListLine, SplitsTheFields) {
  // When entry is false the remaining fields are not compared.
  struct Case {
    const char* line;
    bool entry;
    const char* name;
    bool dir;
    int64_t size;
    const char* time;
  } cases[] = {
      {"-rw-r--r--   1 root     root         1234 Jun 05 15:30 rn01.zip", true, "rn01.zip", false, 1234, "Jun 5 15:30"},
      {"-rw-r--r--   1 ftp      ftp       5000000000 Jun  5  2000 big file.zip", true, "big file.zip", false,
       5000000000, "Jun 5 2000"},
      {"drwxr-xr-x   3 ftp      ftp          4096 Dec 31 23:59 text", true, "text", true, 4096, "Dec 31 23:59"},
      {"-rw-r--r--   1 owner     77 Jan 15  9:05 nogroup.zip", true, "nogroup.zip", false, 77, "Jan 15 09:05"},
      {"lrwxrwxrwx   1 ftp      ftp            8 Mar  1 10:00 latest -> rn01.zip", true, "latest", false, 8,
       "Mar 1 10:00"},
      {"-rw-r--r--   1 ftp      ftp           10 Apr 10 10:00  leading blank", true, " leading blank", false, 10,
       "Apr 10 10:00"},
      {"total 12", false, "", false, 0, ""},
      {"", false, "", false, 0, ""},
      {"-rw-r--r--   1 ftp      ftp           10 Foo 10 10:00 x", false, "", false, 0, ""},
      {"06-05-01  03:30PM       <DIR>          text", false, "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TipwFTP::ListLine e;
    // The accepted lines cover padding ("Jun 05" becomes "Jun 5", "9:05" becomes "09:05"), a size
    // beyond 32 bits, a missing group column, a link whose target is cut off, and names with inner
    // or leading blanks. Totals, empty lines, unknown months and the DOS layout are refused.
    ASSERT_EQ(TipwFTP::ParseListLine(c.line, e), c.entry);
    if (!c.entry) continue;
    EXPECT_EQ(e.FileName, c.name);
    EXPECT_EQ(e.IsDir, c.dir);
    EXPECT_EQ(e.FileSize, c.size);
    EXPECT_EQ(e.FileTime, c.time);
  }
}

TEST_F(FtpTest, DownloadsWithRunningByteCounts) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks of 4096 alike. Adding i / 4096
  // makes neighbouring blocks differ, so one that is lost or swapped shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Start();
  server->AddFile("wx/big.bin", big);
  server->AddFile("wx/empty.zip", "");
  Logon();
  ftp->SetRemotePath("wx");

  // An existing longer file is overwritten, not merged.
  ASSERT_TRUE(WriteFileBytes(local.File("big.bin"), big + big));
  EXPECT_EQ(Download("big.bin", "big.bin"), big);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), static_cast<int64_t>(big.size()));
  // Strictly rising values show that the event carries the total so far and that no count is
  // reported twice.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_GT(progress.size(), 1u) << "progress while the file arrives";
  // The binary mode set at the logon reaches the server with the first transfer.
  EXPECT_EQ(CountCommands("TYPE I"), 1);

  EXPECT_EQ(Download("empty.zip", "empty.zip"), "");

  // A missing remote file raises and leaves the local file alone.
  ASSERT_TRUE(WriteFileBytes(local.File("keep.zip"), "keep"));
  // Uses the setters directly, because Download would expect the local file to hold new data, and
  // here it must keep the old.
  ftp->SetRemoteFile("missing.zip");
  ftp->SetLocalFile(local.File("keep.zip"));
  EXPECT_EQ(Failure([&] { ftp->SetAction(ftpDownload); }).substr(0, 4), "550 ");
  EXPECT_EQ(ftp->LastReply().substr(0, 4), "550 ");
  std::string kept;
  ASSERT_TRUE(ReadFileBytes(local.File("keep.zip"), kept));
  EXPECT_EQ(kept, "keep");

  // A local file that cannot be written raises too.
  ftp->SetRemoteFile("big.bin");
  ftp->SetLocalFile(local.File("no/such/dir/big.bin"));
  // Compares the beginning alone, since the system's reason may follow the path.
  EXPECT_EQ(Failure([&] { ftp->SetAction(ftpDownload); }).rfind("Cannot write " + local.File("no/such/dir/big.bin"), 0),
            0u);
  // The session survives both.
  EXPECT_EQ(Download("big.bin", "again.bin"), big);
}

TEST_F(FtpTest, ADownloadCutOffByTheServerRaises) {
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    FtpServerOptions options;
    options.throttle = 128 * 1024;
    Start(options);
    server->AddFile("rn01.zip", std::string(1 << 20, 'r'));
    ftp->SetPassive(passive);
    Logon();
    TTimer timer(100);
    // The tick runs inside SetAction, which handles window messages while it waits. That is how
    // the server can be stopped in the middle of a download on a single thread.
    timer.OnTimer = [&](TObject*) {
      if (progress.empty()) return;  // once the file is under way
      timer.SetEnabled(false);
      server->Stop();
    };
    timer.SetEnabled(true);
    // Must come before the action: counts left from the first round would let the first tick stop
    // the server before the file is under way.
    progress.clear();
    ftp->SetRemoteFile("rn01.zip");
    ftp->SetLocalFile(local.File("rn01.zip"));
    const std::string message = Failure([&] { ftp->SetAction(ftpDownload); });
    // "transfer closed with N bytes remaining to read", "Transferred a partial file"
    EXPECT_TRUE(Upper(message).find("PARTIAL") != std::string::npos || message.find("remaining") != std::string::npos)
        << message;
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 1 << 20) << "throttled: the server stopped before the end";
  }
}

// Aborts the running action once it has run for longer than any test should
// wait, so that a client that waits for a reply that never comes fails the
// test instead of hanging it.
struct Guard {
  explicit Guard(TipwFTP* ftp, int seconds = 20) : timer(seconds * 1000) {
    // The handler keeps a pointer to this object, so a Guard must stay where it was made and
    // outlive the action it watches.
    timer.OnTimer = [ftp, this](TObject*) {
      fired = true;
      ftp->SetAction(ftpAbort);
    };
    timer.SetEnabled(true);
  }
  TTimer timer;
  // An abort by the guard raises the same "Aborted" as one the test asked for; this flag tells the
  // two apart.
  bool fired = false;
};

// However the server orders its replies and its data connection around a
// transfer that it cuts short, that transfer fails alone: the next file is
// requested and arrives.
TEST_F(FtpTest, ATransferCutShortDoesNotFailTheNextFile) {
  ASSERT_TRUE(WriteFileBytes(root.File("cut.bin"), std::string(200000, 'c')));
  ASSERT_TRUE(WriteFileBytes(root.File("rn01.zip"), "radar"));
  // 150 announces the transfer, 226 reports its end, and data and close are the data connection.
  // Data precedes close in each order, but 226 may overtake 150 or the close, so a client that
  // expects one fixed sequence would take a late reply for the answer to its next command.
  const char* const orders[] = {"150,data,close,226", "150,data,226,close", "data,150,close,226", "data,150,226,close",
                                "data,close,150,226", "data,close,226,150", "data,226,150,close", "data,226,close,150"};
  for (const char* order : orders) {
    HostileFtpOptions options;
    options.cut = {"cut*"};
    options.cutOrder = order;
    StartHostile(options);
    for (bool passive : {true, false}) {
      SCOPED_TRACE(std::string(order) + (passive ? " passive" : " active"));
      ftp->SetPassive(passive);
      Logon();
      // Repeated on one session, so that a reply left unread in one round would upset the next.
      for (int i = 0; i < 3; ++i) {
        Guard guard(ftp.get());
        trail.clear();
        const std::string cut = Failure([&] { Download("cut.bin", "cut.bin"); });
        EXPECT_NE(cut, "") << "half a file is no file";
        // Counted before the request, so that the comparison below shows the file was really asked
        // for and the success does not stem from leftover data.
        const size_t retrs = CountHostile("RETR rn01.zip");
        const std::string next = Failure([&] { EXPECT_EQ(Download("rn01.zip", "rn01.zip"), "radar"); });
        EXPECT_EQ(next, "") << TrailText();
        EXPECT_EQ(CountHostile("RETR rn01.zip"), retrs + 1) << "the next file was asked for";
        ASSERT_FALSE(guard.fired);
      }
      // The result is dropped on purpose: an error at logoff is not what this test judges, and the
      // next round logs on afresh.
      Failure([&] { ftp->SetAction(ftpLogoff); });
    }
  }
}

// Listing data that never ends a line costs no more memory than one line's
// limit, and window messages run meanwhile, so a timer's abort ends it; a
// line past the limit is skipped and the lines after it are read.
TEST_F(FtpTest, ListingDataWithoutLineBreaksIsBoundedAndCanBeAborted) {
  constexpr int64_t kStreamed = 256 << 20;
  HostileFtpOptions options;
  options.endlessList = {"endless*"};
  options.longLine = {"long*"};
  StartHostile(options);
  ASSERT_TRUE(WriteFileBytes(root.File("long1.zip"), "x"));
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    ftp->SetPassive(passive);
    Logon();
    // The server's byte count runs on over both rounds, so each round measures from its own
    // starting point.
    const int64_t base = hostile->ListingBytesSent(), before = tidewell_test::ResidentBytes();
    int64_t most = before;
    TTimer sampler(20);
    sampler.OnTimer = [&](TObject*) {
      most = std::max(most, tidewell_test::ResidentBytes());
      // Lets 256 MB arrive before it aborts, so that a client which kept the unfinished line would
      // have grown by about that much. The limit checked below is a quarter of it, 64 MB.
      if (hostile->ListingBytesSent() - base < kStreamed) return;
      sampler.SetEnabled(false);
      ftp->SetAction(ftpAbort);
    };
    sampler.SetEnabled(true);
    Guard guard(ftp.get(), 60);
    EXPECT_EQ(Failure([&] { List("endless*"); }), "Aborted");
    EXPECT_FALSE(guard.fired) << "the window messages did not run";
    EXPECT_TRUE(entries.empty());
    if (tidewell_test::kResidentMemoryIsOurs) {
      EXPECT_LT(most - before, kStreamed / 4);
    }
    // The same session's next listing works after the abort, and the file listed after the
    // overlong line is still found.
    EXPECT_EQ(List("long*"), std::vector<std::string>{"long1.zip"});
    ftp->SetAction(ftpLogoff);
  }
}

// A long listing at full speed is read only a few lines ahead of its events:
// its lines cost little memory on the way, and window messages run between
// them, so that a timer's abort ends the listing in the middle.
TEST_F(FtpTest, ALongListingIsReadAFewLinesAheadOfItsEvents) {
  constexpr long kLines = 300000;
  HostileFtpOptions options;
  options.manyList = {"rn*"};
  options.manyCount = kLines;
  StartHostile(options);
  Logon();
  long lines = 0;
  const int64_t before = tidewell_test::ResidentBytes();
  int64_t most = before;
  // Replaces the recording handler, whose entries would grow with each line and hide how much the
  // client itself holds. Memory is sampled once per thousand lines to keep the measuring cheap.
  ftp->OnDirList = [&](TObject*, const std::string&, const std::string&, bool, int64_t, const std::string&) {
    if (++lines % 1000 == 0) most = std::max(most, tidewell_test::ResidentBytes());
  };
  ftp->SetRemoteFile("rn*.zip");
  ftp->SetAction(ftpListDirectoryLong);
  EXPECT_EQ(lines, kLines);
  if (tidewell_test::kResidentMemoryIsOurs) {
    EXPECT_LT(most - before, 8 << 20) << "some 20 MB of listing arrived";
  }

  // The counting handler is still in place, so the count has to start again for the second
  // listing.
  lines = 0;
  TTimer timer(1);
  timer.OnTimer = [&](TObject*) {
    // Waits for 100,000 of the 300,000 lines, so the abort falls in the middle of the events and
    // not before or after them.
    if (lines < kLines / 3) return;
    timer.SetEnabled(false);
    ftp->SetAction(ftpAbort);
  };
  timer.SetEnabled(true);
  Guard guard(ftp.get(), 60);
  EXPECT_EQ(Failure([&] { ftp->SetAction(ftpListDirectoryLong); }), "Aborted");
  EXPECT_LT(lines, kLines);
  // The session goes on.
  ftp->SetRemoteFile("none*");
  // Needs no expectation: an exception from this action would fail the test.
  ftp->SetAction(ftpListDirectoryLong);
}

TEST_F(FtpTest, EncodesNamesWithBlanksAndSpecialCharacters) {
  // These characters mean something in a URL: # begins a fragment, %2F is an encoded slash,
  // ;type=a selects the FTP transfer type and ? begins a query. Each has to be encoded to remain
  // part of the name.
  const std::string name = "a b#1%2F;type=a?&+.zip";
  Start();
  server->AddFile("my dir %/" + name, "special");
  Logon();
  ftp->SetRemotePath("my dir %");
  EXPECT_EQ(ftp->RemotePath(), "/my dir %");
  EXPECT_EQ(List("a b*"), std::vector<std::string>{name});
  EXPECT_EQ(Download(name, "special.zip"), "special");
  // The server must see the name as it was given, with the encoding undone again.
  EXPECT_EQ(CountCommands("RETR " + name), 1);
}

TEST_F(FtpTest, PassiveAndActiveDataConnections) {
  Start();
  server->AddFile("rn01.zip", "radar");
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    ftp->SetPassive(passive);
    Logon();
    EXPECT_EQ(List(""), std::vector<std::string>{"rn01.zip"});
    EXPECT_EQ(Download("rn01.zip", "rn01.zip"), "radar");
    ftp->SetAction(ftpLogoff);
  }
  // Two per mode, one for the listing and one for the download, so neither round fell back on the
  // other's kind of connection.
  EXPECT_EQ(CountCommands("PASV"), 2);
  EXPECT_EQ(CountCommands("PORT 127,0,0,1,"), 2);
}

// Aborts the running action from a window message: a timer tick or a posted message.
struct Aborter : TMessageTarget {
  TipwFTP* ftp = nullptr;
  std::string busy;
  void WndProc(TMessage&) override { Abort(); }
  void Abort() {
    // A second action is tried first, while the download is still running. It must be refused
    // without disturbing that download, which is then aborted.
    busy = Failure([&] { ftp->SetAction(ftpListDirectoryLong); });
    ftp->SetAction(ftpAbort);
  }
};

TEST_F(FtpTest, AbortEndsAStalledDownloadAndTheNextActionWorks) {
  FtpServerOptions options;
  options.stall = {"stall*"};
  Start(options);
  server->AddFile("stall.bin", std::string(1 << 20, 's'));
  server->AddFile("rn01.zip", "radar");
  Logon();
  for (bool byTimer : {true, false}) {
    SCOPED_TRACE(byTimer);
    // Declared before the timer whose handler refers to it, so the timer is destroyed first.
    Aborter aborter;
    aborter.ftp = ftp.get();
    TTimer timer(100);
    timer.OnTimer = [&](TObject*) {
      if (progress.empty()) return;  // until the transfer has stalled
      timer.SetEnabled(false);
      aborter.Abort();
    };
    if (byTimer)
      timer.SetEnabled(true);
    else
      PostMessage(&aborter, WM_USER);

    // Old counts would make the tick act before this transfer has sent anything.
    progress.clear();
    ftp->SetRemoteFile("stall.bin");
    ftp->SetLocalFile(local.File("stall.bin"));
    const std::string message = Failure([&] { ftp->SetAction(ftpDownload); });
    EXPECT_TRUE(HasAbo(message)) << message;
    EXPECT_TRUE(HasAbo(ftp->LastReply())) << ftp->LastReply();
    EXPECT_EQ(aborter.busy, "Busy: another action is running");
    EXPECT_EQ(ftp->Action(), ftpNoAction);
    // The posted message may be handled before the first bytes arrive, so counts are expected just
    // in the timer's round.
    if (byTimer) {
      ASSERT_FALSE(progress.empty()) << "bytes arrived before the stall";
      EXPECT_LT(progress.back(), 1 << 20);
    }

    // libcurl dropped the session (no ABOR) and logs on again by itself.
    EXPECT_EQ(List("rn*"), std::vector<std::string>{"rn01.zip"});
    EXPECT_FALSE(HasAbo(ftp->LastReply()));
    EXPECT_EQ(Download("rn01.zip", "rn01.zip"), "radar");
  }
  EXPECT_EQ(CountCommands("ABOR"), 0);
  // One for the logon at the start and one for the renewed logon after each of the two aborts.
  EXPECT_EQ(CountCommands("USER"), 3);

  // An abort while idle does nothing.
  ftp->SetAction(ftpAbort);
  EXPECT_EQ(List("rn*"), std::vector<std::string>{"rn01.zip"});
}

TEST_F(FtpTest, DeletingTheClientDuringAnActionAbortsIt) {
  FtpServerOptions options;
  options.stall = {"stall*"};
  Start(options);
  server->AddFile("stall.bin", std::string(1 << 20, 's'));
  Logon();
  TTimer timer(200);
  timer.OnTimer = [&](TObject*) {
    timer.SetEnabled(false);
    // Destroys the client while its own SetAction is still on the stack, so that call must end by
    // raising without using the object again.
    ftp.reset();
  };
  timer.SetEnabled(true);
  // ftp becomes null during the download, so the call goes through a plain pointer, which must not
  // be used once the action has ended.
  TipwFTP* raw = ftp.get();
  raw->SetRemoteFile("stall.bin");
  raw->SetLocalFile(local.File("stall.bin"));
  EXPECT_EQ(Failure([&] { raw->SetAction(ftpDownload); }), "Aborted");
  EXPECT_EQ(ftp, nullptr);
}

TEST_F(FtpTest, RetriesOnceWhenTheServerClosedTheIdleSession) {
  struct Case {
    const char* name;
    bool lazy;  // the server answers the next command with 421 (else it closes at once)
    bool download;
  } cases[] = {{"421 on the next listing", true, false},
               {"421 on the next download", true, true},
               {"closed at once", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServerOptions options;
    (c.lazy ? options.idle421 : options.idleTimeout) = 0.5;
    Start(options);
    server->AddFile("rn01.zip", "radar");
    Logon();
    // Waits well past the idle limit of half a second, so the server has given up the session
    // before the next action.
    tidewell_test::RunFor(1200);
    trail.clear();
    if (c.download)
      EXPECT_EQ(Download("rn01.zip", "rn01.zip"), "radar");
    else
      EXPECT_EQ(List(""), std::vector<std::string>{"rn01.zip"});
    // The first logon and one repeated by the client itself; the action succeeds without the
    // caller noticing.
    EXPECT_EQ(CountCommands("USER"), 2) << TrailText();
    if (c.lazy) {
      EXPECT_NE(TrailText().find("1 421 "), std::string::npos) << TrailText();
    }
    ftp->SetAction(ftpLogoff);
  }
}

TEST_F(FtpTest, LogsOnThroughTheProxy) {
  Start();
  server->AddFile("radarnl/rn01.zip", "radar");
  // The proxy listens on another loopback address at the server's port number.
  FtpProxy proxy("127.0.0.2", server->Port());
  ASSERT_TRUE(proxy.Running()) << proxy.Error();
  // The proxy learns the real server from the user name, in the form user@host:port. The password
  // stays the one Direct has set.
  const std::string logonName = server->User() + "@" + server->Host() + ":" + std::to_string(server->Port());
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    ftp->SetRemoteHost(proxy.Host());
    ftp->SetRemotePort(proxy.Port());
    ftp->SetUser(logonName);
    ftp->SetPassive(passive);
    trail.clear();
    Logon();
    EXPECT_EQ(ftp->RemotePath(), "/");
    ftp->SetRemotePath("/radarnl/");
    EXPECT_EQ(List("rn*.zip"), std::vector<std::string>{"rn01.zip"});
    EXPECT_EQ(Download("rn01.zip", "rn01.zip"), "radar");
    ftp->SetAction(ftpLogoff);
    EXPECT_EQ(TrailText().find(server->Password()), std::string::npos);
  }
  // The proxy received the full name, while the count below, one PASS per round at the server
  // behind it, shows that both sessions were passed on.
  EXPECT_EQ(proxy.Commands().front(), "USER " + logonName);
  EXPECT_EQ(CountCommands("PASS ******"), 2);
}

TEST_F(FtpTest, LogoffEndsTheSession) {
  Start();
  server->AddFile("rn01.zip", "radar");
  ftp->SetAction(ftpLogoff);  // not logged on: nothing to do
  // Logging off without a session must not even open a connection.
  EXPECT_TRUE(server->Commands().empty());

  Logon();
  ftp->SetRemotePath("/");
  ftp->SetAction(ftpLogoff);
  EXPECT_EQ(server->Commands().back(), "QUIT");
  EXPECT_EQ(ftp->LastReply().substr(0, 4), "221 ");
  EXPECT_EQ(Failure([&] { List(""); }), "Not logged on");

  // A directory set before the logon is changed to after it; when that
  // fails, so does the logon.
  server->AddFile("sub/rn02.zip", "radar");
  // Without a session the path is just remembered, so a missing directory raises at the logon and
  // not here.
  ftp->SetRemotePath("sub");
  Logon();
  EXPECT_EQ(ftp->RemotePath(), "/sub");
  EXPECT_EQ(List(""), std::vector<std::string>{"rn02.zip"});
  ftp->SetAction(ftpLogoff);
  ftp->SetRemotePath("nothing");
  EXPECT_EQ(Failure([&] { Logon(); }).substr(0, 4), "550 ");
  EXPECT_EQ(Failure([&] { List(""); }), "Not logged on");
  // Clears the remembered directory, without which the next logon would fail in the same way.
  ftp->SetRemotePath("");
  Logon();
  EXPECT_EQ(List(""), (std::vector<std::string>{"rn01.zip", "sub"}));
  // A second logon ends the first session.
  Logon();
  // Two from the explicit logoffs, one from the logon that failed on its directory after it had
  // connected, and one from the second logon, which closes the session before it.
  EXPECT_EQ(CountCommands("QUIT"), 4);
  EXPECT_EQ(List(""), (std::vector<std::string>{"rn01.zip", "sub"}));
}

}  // namespace
