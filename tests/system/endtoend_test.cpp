// One collection end to end: sample products on a real FTP server, the real
// program, and the presentation-side peer sending the commands.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/ReceivedLog.h"
#include "database/InfoRecord.h"
#include "database/StationRecord.h"
#include "platform/files/Files.h"
#include "support/ChildProcess.h"
#include "support/DbFixture.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/TestDates.h"
#include "support/TestSupport.h"
#include "support/ZipFiles.h"

using namespace tidewell_test;
namespace fs = std::filesystem;

namespace {

const char* const kProductDirs[] = {
    "Radar/Nl",          "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts", "Text/Forecast/Short",
    "Text/Forecast/Long"};

int64_t Count(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    serverRoot_ = dir_.File("server");
    data_ = dir_.File("data") + "/";
    down_ = dir_.File("download");
    archive_ = dir_.File("archive");
    run_ = dir_.File("run");
    for (const char* d : kProductDirs) fs::create_directories(data_ + d);
    for (const auto& d : {serverRoot_, down_, archive_, run_}) fs::create_directories(d);
  }

  // Sample products, dated at the given time (now when 0).
  void MakeSamples(time_t at = 0) {
    std::vector<std::string> argv{ToolPath("make-samples"), "--out", serverRoot_};
    if (at) {
      std::tm t{};
      localtime_r(&at, &t);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
      argv.push_back("--now");
      argv.push_back(buf);
    }
    Process maker(argv, dir_.Path());
    int code = -1;
    ASSERT_TRUE(maker.Wait(20000, code));
    ASSERT_EQ(code, 0) << maker.Stderr();
  }

  void StartServer(FtpServerOptions options = {}) {
    server_ = std::make_unique<FtpServer>(serverRoot_, options);
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  // The program, or a command that ends by starting it.
  void StartTidewell(std::vector<std::string> argv = {ProgramPath()}) {
    tidewell_ = std::make_unique<Process>(argv, run_, HeadlessAgainst("127.0.0.1", server_->Port()));
    ASSERT_TRUE(tidewell_->Started());
  }

  std::vector<std::string> Settings(const std::string& proxy = "NONE") const {
    return {"BBS SET TEMPDIR " + down_, "BBS SET DESTDIR " + archive_,
            "BBS SET PHONE \"\" " + server_->User() + " " + server_->Password(), "BBS SET PROXYSERVER " + proxy,
            "BBS OPEN x WxData " + data_};
  }

  // Runs the peer with the lines and the stop conditions; returns its lines.
  std::vector<std::string> Peer(const std::vector<std::string>& lines, const std::vector<std::string>& until,
                                int timeoutSeconds = 100) {
    std::vector<std::string> args;
    for (const auto& l : lines) args.insert(args.end(), {"--send", l});
    for (const auto& u : until) args.insert(args.end(), {"--until", u});
    args.insert(args.end(), {"--timeout", std::to_string(timeoutSeconds)});
    ChildProcess peer(ToolPath("tidewell-peer"), args);
    int code = -1;
    EXPECT_TRUE(peer.Wait((timeoutSeconds + 10) * 1000, &code));
    EXPECT_EQ(code, 0) << tidewell_->Stderr();
    return peer.Texts();
  }

  void Exit() {
    const auto lines = Peer({"EXIT"}, {}, 30);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Communication program stopped"), lines.end());
    int code = -1;
    ASSERT_TRUE(tidewell_->Wait(15000, code));
    EXPECT_EQ(code, 0);
  }

  static int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  TempDir dir_;
  std::string serverRoot_, data_, down_, archive_, run_;
  std::unique_ptr<FtpServer> server_;
  std::unique_ptr<Process> tidewell_;
};

TEST_F(EndToEnd, EveryProductReachesTheDatabase) {
  MakeSamples();
  StartServer();
  StartTidewell();
  auto lines = Settings();
  for (const char* mask : {"wk*.zip", "wl*.zip", "tk*.zip", "tm*.zip", "tl*.zip", "ob*.zip", "rn*.zip", "rd*.zip",
                           "rg*.zip", "ei*.zip", "ev*.zip"})
    lines.push_back(std::string("BBS GET ") + mask);
  for (const char* chart : {"pp", "tn", "tx", "rr", "pr"})
    lines.push_back(std::string("BBS LAST ") + chart + "dduu.zip 6 0 4");
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Communication program started (Ftp) ");
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  const int connected = IndexOf(status, "Connected to Korvel Stellmarq at ");
  const int completed = IndexOf(status, "Data collection completed ");
  const int unzipping = IndexOf(status, "Unzipping files...");
  EXPECT_GT(connected, 0);
  EXPECT_GT(completed, connected);
  EXPECT_GT(unzipping, completed);

  struct Table {
    const char* file;
    int64_t rows;
  };
  const Table tables[] = {{"NlRadar", 2},  {"DlRadar", 1},  {"GbRadar", 1}, {"Sat", 2},
                          {"Charts", 5},   {"TextSrt", 1},  {"TextLng", 1}, {"FcstSrt", 24},
                          {"FcstMid", 24}, {"FcstLng", 24}, {"Obs", 5}};
  for (const Table& t : tables)
    EXPECT_EQ(Count(data_ + t.file + ".DB", std::string("select count(*) from ") + t.file), t.rows) << t.file;
  // Each image and text row's file lies in its product directory.
  for (const auto& [table, dir] : std::vector<std::pair<std::string, std::string>>{{"NlRadar", "Radar/Nl"},
                                                                                   {"DlRadar", "Radar/Dl"},
                                                                                   {"GbRadar", "Radar/Gb"},
                                                                                   {"Sat", "Sat/Europe"},
                                                                                   {"Charts", "Charts"},
                                                                                   {"TextSrt", "Text/Forecast/Short"},
                                                                                   {"TextLng", "Text/Forecast/Long"}}) {
    int64_t files = 0;
    for (const auto& e : fs::directory_iterator(data_ + dir)) files += e.is_regular_file();
    EXPECT_EQ(files, Count(data_ + table + ".DB", "select count(*) from " + table)) << dir;
  }
  // The archive directory holds every archive with its listing time (the
  // server's time of the file, to the minute).
  int archives = 0;
  for (const auto& e : fs::recursive_directory_iterator(serverRoot_)) {
    if (!e.is_regular_file()) continue;
    ++archives;
    const std::string copy = archive_ + "/" + e.path().filename().string();
    struct stat served {
    }, copied{};
    ASSERT_EQ(::stat(e.path().c_str(), &served), 0);
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0) << copy;
    EXPECT_EQ(copied.st_mtime, served.st_mtime - served.st_mtime % 60) << copy;
  }
  EXPECT_EQ(archives, 18);
  Exit();
}

TEST_F(EndToEnd, ThroughTheProxyWithLastWalkingBack) {
  // Charts of twelve hours ago: the third interval of a six-hour walk.
  MakeSamples(std::time(nullptr) - 12 * 3600);
  StartServer();
  FtpProxy proxy("127.0.0.2", server_->Port());
  ASSERT_TRUE(proxy.Running()) << proxy.Error();
  StartTidewell();
  auto lines = Settings(proxy.Host());
  lines.push_back("BBS LAST ppdduu.zip 6 0 4");
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  int intervals = 0;
  for (const auto& l : status) intervals += l.rfind("Collect pressure maps (pp", 0) == 0;
  EXPECT_EQ(intervals, 3);
  EXPECT_EQ(Count(data_ + "Charts.DB", "select count(*) from Charts"), 1);
  const auto commands = proxy.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(),
                      "USER " + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port())),
            commands.end());
  Exit();
}

// The 80-byte info file of a product.
std::string InfoFile(const std::tm& t, const std::string& productFile, const std::string& info) {
  InfoRecord r;
  r.VersionNo = 1;
  r.Date = DateInt(t);
  r.Time = t.tm_hour * 10000 + t.tm_min * 100;
  r.Regio = 1;
  r.FileName = productFile;
  r.InfoString = info;
  return r.ToBytes();
}

// A day of radar images, one every five minutes back from now.
void AddRadarImages(const std::string& serverRoot, int count) {
  fs::create_directories(serverRoot + "/radarnl");
  const time_t now = std::time(nullptr);
  for (int i = 0; i < count; ++i) {
    const time_t at = now - now % 300 - static_cast<time_t>(i) * 300;
    std::tm t{};
    localtime_r(&at, &t);
    char stem[16];
    std::snprintf(stem, sizeof stem, "RN%02d%02d%02d", t.tm_mday, t.tm_hour, t.tm_min);
    std::string lower = stem;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string image = std::string("\xFF\xD8\xFF\xE0 radar ") + stem + std::string(2000, 'r');
    MakeZip(serverRoot + "/radarnl/" + lower + ".zip",
            {{std::string(stem) + ".INF", InfoFile(t, std::string(stem) + ".JPG", "radar NL")},
             {std::string(stem) + ".JPG", image}});
  }
}

// More status lines than the outgoing queue holds (100), read by the peer at
// the pace of the link: the lines that end the collection still arrive, and
// arrive last.
TEST_F(EndToEnd, ClosingLinesReachAPeerBehindAFullQueue) {
  constexpr int kProducts = 150;
  AddRadarImages(serverRoot_, kProducts);
  StartServer();
  StartTidewell();
  std::vector<std::string> args;
  auto lines = Settings();
  lines.push_back("BBS GET rn*.zip");
  for (const auto& l : lines) args.insert(args.end(), {"--send", l});
  args.insert(args.end(), {"--timeout", "400"});
  ChildProcess peer(ToolPath("tidewell-peer"), args);
  // Until the end of the collection arrives, or nothing has come for 40 s
  // (the lines that were kept are all read by then).
  size_t count = 0;
  auto lastLine = std::chrono::steady_clock::now();
  RunUntil(
      [&] {
        const auto texts = peer.Texts();
        if (texts.size() != count) {
          count = texts.size();
          lastLine = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - lastLine > std::chrono::seconds(40) ||
               IndexOf(texts, "Data collection and processing completed ") >= 0 ||
               IndexOf(texts, "No data collected") >= 0;
      },
      300000);
  ASSERT_GE(IndexOf(peer.Texts(), "Data collection and processing completed "), 0)
      << ::testing::PrintToString(peer.Texts()) << tidewell_->Stderr();
  RunFor(2000);  // nothing follows it
  ASSERT_TRUE(peer.WriteLine("EXIT"));
  int code = -1;
  ASSERT_TRUE(peer.Wait(60000, &code));
  EXPECT_EQ(code, 0);
  const auto status = peer.Texts();
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[status.size() - 3].rfind("Data collection and processing completed ", 0), 0u)
      << ::testing::PrintToString(status);
  EXPECT_EQ(status[status.size() - 2], "Communication program stopped");
  EXPECT_EQ(status.back(), "-- close marker --");
  const int completed = IndexOf(status, "Data collection completed ");
  EXPECT_GT(completed, 0);
  EXPECT_LT(completed, static_cast<int>(status.size()) - 3);
  int received = 0;
  for (const auto& l : status) received += l.rfind("File received: ", 0) == 0;
  EXPECT_LT(received, kProducts) << "the queue overflowed on the way";
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), kProducts);
  ASSERT_TRUE(tidewell_->Wait(15000, code));
  EXPECT_EQ(code, 0);
}

// A large archive that the slow server takes some ten seconds to send.
void AddLargeArchive(const std::string& serverRoot) {
  std::string noise(30000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  MakeZip(serverRoot + "/table/tk0000.zip", {{"TK0000.DAT", noise, true}});
}

bool Saw(const ChildProcess& peer, const std::string& prefix) {
  for (const auto& l : peer.Texts())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

class SlowCollection : public EndToEnd {
 protected:
  // The samples and a large archive on a slow server, and a peer that sends
  // the settings and the products and then goes on reading its input; returns
  // once the status line that begins with `downloading` has arrived.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& products, const std::string& downloading) {
    MakeSamples();
    AddLargeArchive(serverRoot_);
    FtpServerOptions slow;
    slow.throttle = 3000;
    StartServer(slow);
    StartTidewell();
    std::vector<std::string> args;
    auto lines = Settings();
    lines.insert(lines.end(), products.begin(), products.end());
    for (const auto& l : lines) args.insert(args.end(), {"--send", l});
    args.insert(args.end(), {"--timeout", "100"});
    auto peer = std::make_unique<ChildProcess>(ToolPath("tidewell-peer"), args);
    EXPECT_TRUE(RunUntil([&] { return Saw(*peer, downloading); }, 60000)) << tidewell_->Stderr();
    return peer;
  }
};

// ABORT with EXIT: the running download ends, the walk stops before the
// next file and product, what arrived is processed, and the "Exit" line that
// survives ends the program.
TEST_F(SlowCollection, AbortWithExitInTheMiddleOfACollection) {
  auto started = Start({"BBS GET rn*.zip", "BBS GET tk*.zip", "BBS GET ev*.zip"}, "Collect file: tk0000.zip");
  ChildProcess& peer = *started;
  peer.WriteLine("EXIT");
  peer.WriteLine("ABORT");
  int code = -1;
  ASSERT_TRUE(peer.Wait(100000, &code));
  EXPECT_EQ(code, 0);
  const auto status = peer.Texts();
  const int ended = IndexOf(status, "Error while collecting file: tk0000.zip");
  EXPECT_GT(ended, 0) << "the running download ends";
  std::vector<std::string> collected, received;
  for (const auto& l : status) {
    if (l.rfind("Collect file: ", 0) == 0) collected.push_back(l);
    if (l.rfind("File received: rn", 0) == 0) received.push_back(l);
  }
  ASSERT_FALSE(collected.empty());
  EXPECT_EQ(collected.back(), "Collect file: tk0000.zip") << "no file after it";
  EXPECT_EQ(IndexOf(status, "Collect satellite"), -1) << "no product after the ABORT";
  const int processed = IndexOf(status, "Data collection and processing completed ");
  const int stopped = IndexOf(status, "Communication program stopped");
  EXPECT_GT(processed, ended);
  EXPECT_GT(stopped, processed);
  EXPECT_EQ(status.back(), "-- close marker --");
  EXPECT_FALSE(received.empty());
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), static_cast<int64_t>(received.size()))
      << "what arrived is processed";
  ASSERT_TRUE(tidewell_->Wait(15000, code));
  EXPECT_EQ(code, 0);
}

TEST_F(SlowCollection, CloseDuringACollectionCompletesAfterTheLogOff) {
  auto started = Start({"BBS GET tk0000.zip", "BBS GET rn*.zip"}, "Collect file: tk0000.zip");
  ChildProcess& peer = *started;
  // A close from outside aborts the running download; the program ends once
  // the module has ended its walk and logged off.
  tidewell_->Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(tidewell_->Wait(30000, code));
  EXPECT_EQ(code, 0) << tidewell_->Stderr();
  ASSERT_TRUE(peer.Wait(15000, &code));
  const auto status = peer.Texts();
  const int error = IndexOf(status, "Error while collecting file: tk0000.zip");
  const int stopped = IndexOf(status, "Communication program stopped");
  EXPECT_GE(error, 0);
  EXPECT_GT(stopped, error);
  EXPECT_EQ(IndexOf(status, "Collect radar image NL"), -1) << "the walk ends with the close";
  EXPECT_EQ(status.back(), "-- close marker --");
  EXPECT_EQ(platform::FileSize(run_ + "/tidewell.ini"), 24);
  for (const auto& e : fs::directory_iterator(down_)) ADD_FAILURE() << "left behind: " << e.path();
}

// ---------------------------------------------------------------- faults

// Today's date as the info and station records store it.
int32_t Today() {
  const time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return DateInt(t);
}

// A station product of stations x hours records of today.
std::string StationProduct(int stations, int hours) {
  std::string bytes;
  for (int s = 0; s < stations; ++s)
    for (int h = 0; h < hours; ++h) {
      StationRecord r;
      r.Station = 6000 + s;
      r.Date = Today();
      r.Time = h * 10000;
      r.SetFloat(0, static_cast<float>(s % 30));
      bytes += r.ToBytes();
    }
  return bytes;
}

// Data that no packer can shrink.
std::string Noise(size_t size) {
  std::string noise(size, '\0');
  uint64_t x = 88172645463325252ULL;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return noise;
}

// An image product's archive: its info file and its image, and more entries.
void ImageArchive(const std::string& path, const std::string& base, const std::string& image,
                  std::vector<ZipEntry> more = {}) {
  fs::create_directories(fs::path(path).parent_path());
  std::vector<ZipEntry> entries{{base + ".INF", dbtest::InfoBytes(dbtest::Named(base + ".JPG").When(Today(), 120000))},
                                {base + ".JPG", image, true}};
  for (auto& e : more) entries.push_back(std::move(e));
  MakeZip(path, entries);
}

class Faults : public EndToEnd {
 protected:
  // Starts a collection of the products through a peer that stays.
  std::unique_ptr<ChildProcess> StartCollection(const std::string& mask) {
    return StartCollection(std::vector<std::string>{mask});
  }
  std::unique_ptr<ChildProcess> StartCollection(const std::vector<std::string>& masks) {
    std::vector<std::string> args;
    auto lines = Settings();
    for (const auto& mask : masks) lines.push_back("BBS GET " + mask);
    for (const auto& l : lines) args.insert(args.end(), {"--send", l});
    args.insert(args.end(), {"--timeout", "100"});
    return std::make_unique<ChildProcess>(ToolPath("tidewell-peer"), args);
  }
  void Kill() {
    tidewell_->Signal(SIGKILL);
    int code = -1;
    ASSERT_TRUE(tidewell_->Wait(10000, code));
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  // The next start and collection: what the killed program left is deleted
  // and fetched again. Returns the status lines.
  std::vector<std::string> CollectAgain(const std::string& mask, const std::string& left) {
    StartTidewell();
    auto lines = Settings();
    lines.push_back("BBS GET " + mask);
    const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"}, 200);
    const int unprocessed = IndexOf(status, "Non processed file: " + left);
    EXPECT_GE(unprocessed, 0) << ::testing::PrintToString(status);
    EXPECT_GT(IndexOf(status, "File received: " + left), unprocessed);
    EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
    return status;
  }
};

// Killed half way through a station import: the next start deletes the
// archive, the next collection fetches it and imports every record.
TEST_F(Faults, AKillDuringAStationImportIsMadeGoodByTheNextCollection) {
  const int stations = 250, hours = 24;
  fs::create_directories(serverRoot_ + "/table");
  MakeZip(serverRoot_ + "/table/tk0001.zip",
          {{"TK0001.INF", dbtest::InfoBytes(dbtest::Named("TK0001.BIN").When(Today(), 60000))},
           {"TK0001.BIN", StationProduct(stations, hours)}});
  StartServer();
  StartTidewell();
  auto peer = StartCollection("tk0001.zip");
  const std::string table = data_ + "FcstSrt.DB";
  int64_t rows = -1;
  ASSERT_TRUE(RunUntil([&] { return (rows = Count(table, "select count(*) from FcstSrt")) > 0; }, 60000))
      << tidewell_->Stderr();
  Kill();
  rows = Count(table, "select count(*) from FcstSrt");
  EXPECT_LT(rows, stations * hours) << "killed half way";
  EXPECT_EQ(ReceivedLog::Listed(down_), std::vector<std::string>{"tk0001.zip"});
  peer.reset();

  CollectAgain("tk0001.zip", "tk0001.zip");
  EXPECT_EQ(Count(table, "select count(*) from FcstSrt"), stations * hours);
  EXPECT_TRUE(ReceivedLog::Listed(down_).empty());
  Exit();
}

// Killed while an archive is being unpacked: its temporary file and the
// archive go at the next start, and the next collection imports it.
TEST_F(Faults, AKillDuringUnpackingIsMadeGoodByTheNextCollection) {
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", Noise(64 << 20));
  StartServer();
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, down_.c_str(), IN_CREATE), 0);
  StartTidewell();
  // The kill follows the temporary file of the image (the second entry) at
  // once; the info file's is renamed into place too soon to be caught.
  std::atomic<bool> killed{false}, stop{false};
  std::thread killer([&] {
    alignas(inotify_event) char buffer[4096];
    int temporaries = 0;
    while (!stop && !killed) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len && std::string(e->name).rfind(".tw-unzip-", 0) == 0 && ++temporaries == 2) {
          ::kill(tidewell_->Pid(), SIGKILL);
          killed = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  });
  auto peer = StartCollection("rn0101.zip");
  const bool cut = RunUntil([&] { return killed.load(); }, 60000);
  stop = true;
  killer.join();
  ::close(watch);
  ASSERT_TRUE(cut) << tidewell_->Stderr();
  int code = -1;
  ASSERT_TRUE(tidewell_->Wait(10000, code));
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(down_))
    if (e.path().filename().string().rfind(".tw-unzip-", 0) == 0) hidden.push_back(e.path().filename());
  EXPECT_EQ(hidden.size(), 1u) << "the unpacking was cut";
  peer.reset();

  CollectAgain("rn0101.zip", "rn0101.zip");
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  EXPECT_EQ(fs::file_size(data_ + "Radar/Nl/RN0101.JPG"), 64u << 20);
  for (const auto& e : fs::directory_iterator(down_))
    EXPECT_NE(e.path().filename().string().rfind(".tw-unzip-", 0), 0u) << "left behind: " << e.path();
  Exit();
}

// A download directory on a small disk (a tmpfs of 8 MB): a zip bomb's
// entry and an entry that would not leave the reserve free are skipped with
// a line that names them, and the products beside them are imported.
TEST_F(Faults, ZipBombsAndEntriesTooLargeForTheDiskAreSkipped) {
  if (!PrivateMountsAvailable()) GTEST_SKIP() << "no private mount namespace can be made here";
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", "radar image",
               {{"BOMB.BIN", std::string(64 << 20, '\0')}});
  ImageArchive(serverRoot_ + "/sat/ei0101.zip", "EI0101", "satellite image", {{"EI0101.BIG", Noise(6 << 20), true}});
  StartServer();
  StartTidewell({"/usr/bin/unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=8m tidewell-down \"$0\" && exec \"$1\"",
                 down_, ProgramPath()});
  auto lines = Settings();
  lines.insert(lines.end(), {"BBS GET rn0101.zip", "BBS GET ei0101.zip"});
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  EXPECT_GE(
      IndexOf(status, "Error: Entry BOMB.BIN of rn0101.zip skipped: unpacks to more than 200 times its packed size"), 0)
      << ::testing::PrintToString(status);
  EXPECT_GE(IndexOf(status, "Error: Entry EI0101.BIG of ei0101.zip skipped: not enough free space in " + down_), 0);
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  EXPECT_EQ(Count(data_ + "Sat.DB", "select count(*) from Sat"), 1);
  // The download directory as the program sees it, on its small disk.
  const std::string seen = "/proc/" + std::to_string(tidewell_->Pid()) + "/root" + down_;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(seen)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tidewell-unpacked", "EI0101.INF", "EI0101.JPG", "RN0101.INF",
                                             "RN0101.JPG", "ei0101.zip", "rn0101.zip"}));

  // Both refusals are faults of the archives (the bomb's ratio, an entry
  // that can never fit beside its archive): they count as present, and the
  // next collection fetches neither again; the files of the last run go.
  const auto again = Peer(lines, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(IndexOf(again, "Collect file: "), -1) << ::testing::PrintToString(again);
  EXPECT_EQ(IndexOf(again, "Error"), -1);
  names.clear();
  for (const auto& e : fs::directory_iterator(seen)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ei0101.zip", "rn0101.zip"}));
  Exit();
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One collection of the samples beside a table file that is no database, one
// cut short, an archive without its product file, one with its image
// encrypted and one whose image arrives damaged: each fault costs its own
// product only, says so at the presentation program, and nothing is fetched
// for ever. The damaged transfer is fetched again and imported once the
// server's copy is whole; what the product itself lacks is not fetched again.
TEST_F(Faults, EachBadTableOrProductCostsItsOwnProductOnly) {
  MakeSamples();
  MakeZip(serverRoot_ + "/sat/ei0101.zip",
          {{"EI0101.INF", dbtest::InfoBytes(dbtest::Named("EI0101.JPG").When(Today(), 120000))},
           {"EI0101.JPG", "satellite image", false, 0, 0, "secret"}});
  MakeZip(serverRoot_ + "/radarnl/rn0101.zip",
          {{"RN0101.INF", dbtest::InfoBytes(dbtest::Named("RN0101.JPG").When(Today(), 120000))}});
  const std::string damaged = serverRoot_ + "/sat/ev0101.zip";
  ImageArchive(damaged, "EV0101", Noise(4000));
  std::string whole;
  ASSERT_TRUE(platform::ReadFileBytes(damaged, whole));
  CorruptEntry(damaged, "EV0101.JPG", 100);
  const auto served = fs::last_write_time(damaged);
  ASSERT_TRUE(platform::WriteFileBytes(data_ + "Charts.DB", Noise(64 * 1024)));
  const std::string fcst = data_ + "FcstSrt.DB";
  ASSERT_TRUE(platform::WriteFileBytes(fcst, ""));
  dbtest::Exec(fcst,
               "create table FcstSrt(FileTime DateTime, Station Integer, Dtg DateTime, Note VarChar(200)); "
               "with recursive n(i) as (select 0 union all select i + 1 from n where i < 4999) "
               "insert into FcstSrt select '2001-06-15 12:00:00.000', i, '2001-06-15 12:00:00.000', "
               "printf('%.200d', i) from n;");
  fs::resize_file(fcst, fs::file_size(fcst) / 2);
  StartServer();
  StartTidewell();
  auto lines = Settings();
  for (const char* product :
       {"BBS GET tk*.zip", "BBS GET rn*.zip", "BBS GET ei*.zip", "BBS GET ev*.zip", "BBS LAST ppdduu.zip 6 0 4"})
    lines.push_back(product);
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  int kept = 0;
  for (const auto& l : status)
    for (const char* table : {"Charts.DB", "FcstSrt.DB"})
      kept += l.rfind(std::string("Error: Table ") + table + " is damaged and kept as " + table + ".damaged-", 0) == 0;
  EXPECT_EQ(kept, 2) << ::testing::PrintToString(status);
  const std::string encrypted = "Entry EI0101.JPG of ei0101.zip skipped: encrypted";
  const std::string broken = "Entry EV0101.JPG of ev0101.zip skipped: damaged (checksum mismatch)";
  for (const std::string& line :
       {"Error: " + encrypted, "Error: Product EI0101 not imported: " + encrypted, "Error: " + broken,
        "Error: Product EV0101 not imported: " + broken,
        "Error: Product RN0101 not imported: " + down_ + "/RN0101.JPG: No such file or directory"})
    EXPECT_TRUE(Has(status, line)) << line << "\n" << ::testing::PrintToString(status);
  int damagedFiles = 0;
  for (const auto& e : fs::directory_iterator(data_))
    damagedFiles += e.path().filename().string().find(".DB.damaged-") != std::string::npos;
  EXPECT_EQ(damagedFiles, 2) << "kept, never deleted";
  // Every other product is imported.
  const struct {
    const char* table;
    int64_t rows;
  } tables[] = {{"NlRadar", 2}, {"Sat", 2}, {"Charts", 1}, {"FcstSrt", 24}};
  for (const auto& t : tables)
    EXPECT_EQ(Count(data_ + t.table + ".DB", std::string("select count(*) from ") + t.table), t.rows) << t.table;

  // The server's copy whole again, as the transfer should have brought it.
  ASSERT_TRUE(platform::WriteFileBytes(damaged, whole));
  fs::last_write_time(damaged, served);
  const auto again = Peer(lines, {"Data collection and processing completed", "No data collected"});
  std::vector<std::string> collected;
  for (const auto& l : again)
    if (l.rfind("Collect file: ", 0) == 0) collected.push_back(l);
  EXPECT_EQ(collected, std::vector<std::string>{"Collect file: ev0101.zip"}) << ::testing::PrintToString(again);
  EXPECT_EQ(IndexOf(again, "Error"), -1) << ::testing::PrintToString(again);
  EXPECT_EQ(Count(data_ + "Sat.DB", "select count(*) from Sat"), 3);
  // Nothing is left behind: no temporary file anywhere, and the download
  // directory holds the archives and what the last run unpacked.
  for (const auto& e : fs::recursive_directory_iterator(data_))
    EXPECT_NE(e.path().filename().string().rfind(".tw-", 0), 0u) << e.path();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(down_))
    if (e.path().extension() != ".zip") names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tidewell-unpacked", "EV0101.INF", "EV0101.JPG"}));
  Exit();
}

// More status lines than the outgoing queue holds, and five products whose
// table is read-only: the peer, reading at the pace of the link, gets every
// line that reports a failure, and the closing lines last.
TEST_F(Faults, FailureLinesReachAPeerBehindAFullQueue) {
  if (!PrivateMountsAvailable()) GTEST_SKIP() << "no private mount namespace can be made here";
  AddRadarImages(serverRoot_, 150);
  for (int i = 1; i <= 5; ++i)
    ImageArchive(serverRoot_ + "/radardl/rd010" + std::to_string(i) + ".zip", "RD010" + std::to_string(i), "radar D");
  const std::string table = data_ + "DlRadar.DB";
  ASSERT_TRUE(platform::WriteFileBytes(table, ""));
  dbtest::Exec(table,
               "PRAGMA journal_mode=WAL; PRAGMA user_version=1; create table DlRadar(InsertTime DateTime, FileTime "
               "DateTime, VersionNo Integer, FileName VarChar(20), InfoString VarChar(40));");
  StartServer();
  StartTidewell({"/usr/bin/unshare", "-rm", "sh", "-c",
                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\"", table, ProgramPath()});
  std::vector<std::string> args;
  auto lines = Settings();
  lines.push_back("BBS GET rd*.zip");
  lines.push_back("BBS GET rn*.zip");
  for (const auto& l : lines) args.insert(args.end(), {"--send", l});
  args.insert(args.end(), {"--timeout", "400"});
  ChildProcess peer(ToolPath("tidewell-peer"), args);
  ASSERT_TRUE(RunUntil([&] { return IndexOf(peer.Texts(), "Data collection and processing completed ") >= 0; }, 300000))
      << ::testing::PrintToString(peer.Texts()) << tidewell_->Stderr();
  ASSERT_TRUE(peer.WriteLine("EXIT"));
  int code = -1;
  ASSERT_TRUE(peer.Wait(60000, &code));
  const auto status = peer.Texts();
  for (int i = 1; i <= 5; ++i) {
    const std::string line =
        "Error: Product RD010" + std::to_string(i) + " not imported: DlRadar.DB: attempt to write a readonly database";
    EXPECT_TRUE(Has(status, line)) << line << "\n" << ::testing::PrintToString(status);
  }
  int received = 0;
  for (const auto& l : status) received += l.rfind("File received: ", 0) == 0;
  EXPECT_LT(received, 155) << "the queue overflowed on the way";
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[status.size() - 3].rfind("Data collection and processing completed ", 0), 0u);
  EXPECT_EQ(status[status.size() - 2], "Communication program stopped");
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 150);
  ASSERT_TRUE(tidewell_->Wait(15000, code));
  EXPECT_EQ(code, 0);
}

// The program's peak resident memory so far, in kB.
long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// An archive of far more entries than a product holds is refused with a line
// at once, in little memory; the products beside it are imported.
TEST_F(Faults, AnArchiveOfAHundredThousandEntriesIsRefusedWithALine) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 100000; ++i) entries.push_back({"E" + std::to_string(i) + ".TXT", "x"});
  fs::create_directories(serverRoot_ + "/radarnl");
  MakeZip(serverRoot_ + "/radarnl/rn0101.zip", entries);
  ImageArchive(serverRoot_ + "/radarnl/rn0102.zip", "RN0102", "radar image");
  StartServer();
  StartTidewell();
  auto lines = Settings();
  lines.push_back("BBS GET rn*.zip");
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  EXPECT_GE(IndexOf(status, "Error: Archive " + down_ + "/rn0101.zip holds 100000 entries, more than 1000"), 0)
      << ::testing::PrintToString(status);
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  int unpacked = 0;
  for (const auto& e : fs::directory_iterator(down_)) unpacked += e.path().filename().string()[0] == 'E';
  EXPECT_EQ(unpacked, 0);
  if (tidewell_test::kResidentMemoryIsOurs) {
    EXPECT_LT(PeakMemoryKb(tidewell_->Pid()), 150 * 1024);
  }
  // The refused archive stays and counts as present: the next collection
  // does not fetch it again.
  EXPECT_TRUE(fs::exists(down_ + "/rn0101.zip"));
  const auto again = Peer({"BBS GET rn*.zip"}, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(IndexOf(again, "File received: rn0101.zip"), -1) << ::testing::PrintToString(again);
  const auto commands = server_->Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("RETR rn0101.zip")), 1);
  Exit();
}

// Links planted at the names that the program writes in the download
// directory and in its current directory: each is replaced by the program's
// own file, and no byte reaches what they point to.
TEST_F(Faults, LinksPlantedWhereTheProgramWritesAreReplacedNotWrittenThrough) {
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", "radar image");
  StartServer();
  const std::string outside = dir_.File("outside");
  fs::create_directories(outside);
  const std::vector<std::pair<std::string, std::string>> links = {
      {down_ + "/rn0101.zip", outside + "/archive"},                        // the download
      {down_ + "/RN0101.INF", outside + "/info"},                           // an unpacked entry
      {down_ + "/" + ReceivedLog::FileName, outside + "/list"},             // the received list
      {down_ + "/" + ReceivedLog::FileName + ".tw-new", outside + "/new"},  // its temporary name
      {run_ + "/tidewell.ini", outside + "/ini"},                           // the settings file
  };
  const auto plant = [&] {
    for (const auto& [link, target] : links) {
      if (fs::is_symlink(link)) continue;
      ASSERT_TRUE(platform::WriteFileBytes(target, "outside, cut"));
      // Dated ahead, so that no clean-up takes the link away first.
      ASSERT_TRUE(platform::SetLastWriteTime(target, platform::UnixToFileTime(std::time(nullptr) + 86400)));
      fs::create_symlink(target, link);
    }
  };
  plant();
  StartTidewell();
  // The download directory is read when it is set: the list's links go in
  // again once that is done.
  auto lines = Settings();
  lines.push_back("BBS SET READY");
  Peer(lines, {"Command not implemented: BBS SET READY"});
  plant();
  const auto status = Peer({"BBS GET rn0101.zip"}, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u)
      << ::testing::PrintToString(status);
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  Exit();
  for (const auto& [link, target] : links) {
    SCOPED_TRACE(link);
    std::string data;
    ASSERT_TRUE(platform::ReadFileBytes(target, data));
    EXPECT_EQ(data, "outside, cut");
    EXPECT_FALSE(fs::is_symlink(link));
  }
  EXPECT_EQ(fs::file_size(down_ + "/rn0101.zip"), fs::file_size(serverRoot_ + "/radarnl/rn0101.zip"));
  EXPECT_EQ(fs::file_size(run_ + "/tidewell.ini"), 24u);
}

// A received list that cannot be read is named once at the start of the
// collection and nothing is fetched; once it can, the next collection works.
TEST_F(Faults, AnUnreadableReceivedListIsNamedAndTheNextCollectionWorks) {
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", "radar image");
  StartServer();
  const std::string list = down_ + "/" + ReceivedLog::FileName;
  ASSERT_TRUE(platform::WriteFileBytes(list, ""));
  ASSERT_EQ(::chmod(list.c_str(), 0), 0);
  // The superuser (also of a user namespace) reads it all the same without
  // these capabilities.
  std::vector<std::string> argv{ProgramPath()};
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
  StartTidewell(argv);
  auto lines = Settings();
  lines.push_back("BBS GET rn0101.zip");
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  int named = 0;
  for (const auto& l : status)
    named +=
        l == "Cannot use the list of received files " + down_ + "\\" + ReceivedLog::FileName + ": Permission denied";
  EXPECT_EQ(named, 1) << ::testing::PrintToString(status);
  EXPECT_GE(IndexOf(status, "Error while collecting file: rn0101.zip"), 0);
  EXPECT_EQ(status.back().rfind("No data collected", 0), 0u) << status.back();
  for (const auto& c : server_->Commands()) EXPECT_NE(c.rfind("RETR", 0), 0u) << c;

  ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
  const auto again = Peer({"BBS GET rn0101.zip"}, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(IndexOf(again, "Cannot use "), -1);
  EXPECT_EQ(again.back().rfind("Data collection and processing completed ", 0), 0u) << again.back();
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  Exit();
}

// A received list with lines of 70 MB (a complete one and a cut one) is read
// in little memory: the long lines are dropped, the names beside them are
// handled, and the collection works.
TEST_F(Faults, AReceivedListWithHugeLinesIsReadInLittleMemory) {
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", "radar image");
  StartServer();
  ASSERT_TRUE(platform::WriteFileBytes(down_ + "/rn0101.zip", "left by a killed program"));
  {
    std::ofstream list(down_ + "/" + ReceivedLog::FileName, std::ios::binary);
    list << "+rn0101.zip\n+" << std::string(70 << 20, 'x') << "\n+" << std::string(70 << 20, 'y');
  }
  StartTidewell();
  auto lines = Settings();
  lines.push_back("BBS GET rn0101.zip");
  const auto status = Peer(lines, {"Data collection and processing completed", "No data collected"});
  const int unprocessed = IndexOf(status, "Non processed file: rn0101.zip");
  EXPECT_GE(unprocessed, 0) << ::testing::PrintToString(status);
  EXPECT_EQ(IndexOf(status, "Non processed file: x"), -1);
  EXPECT_EQ(IndexOf(status, "Non processed file: y"), -1);
  EXPECT_GT(IndexOf(status, "File received: rn0101.zip"), unprocessed);
  EXPECT_EQ(status.back().rfind("Data collection and processing completed ", 0), 0u) << status.back();
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  if (tidewell_test::kResidentMemoryIsOurs) {
    EXPECT_LT(PeakMemoryKb(tidewell_->Pid()), 150 * 1024);
  }
  EXPECT_FALSE(fs::exists(down_ + "/" + ReceivedLog::FileName)) << "compacted away";
  Exit();
}

// Killed during the second of two downloads: the first, received and not
// processed, is deleted at the next start; the second was listed before it
// began and never arrived, so it is dropped without a line, and what its
// transfer had written goes too. The next collection imports both.
TEST_F(Faults, AKillDuringADownloadIsMadeGoodByTheNextCollection) {
  ImageArchive(serverRoot_ + "/radarnl/rn0101.zip", "RN0101", "radar image");
  ImageArchive(serverRoot_ + "/sat/ei0101.zip", "EI0101", Noise(200000));
  FtpServerOptions slow;
  slow.throttle = 20000;
  StartServer(slow);
  StartTidewell();
  auto peer = StartCollection(std::vector<std::string>{"rn0101.zip", "ei0101.zip"});
  const auto downloading = [&] {
    if (!Saw(*peer, "Collect file: ei0101.zip")) return false;
    for (const auto& e : fs::directory_iterator(down_))
      if (e.path().filename().string().rfind(".tw-download-", 0) == 0 && e.file_size() > 0) return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(downloading, 60000)) << tidewell_->Stderr();
  Kill();
  peer.reset();
  EXPECT_EQ(ReceivedLog::Listed(down_), (std::vector<std::string>{"rn0101.zip", "ei0101.zip"}));
  EXPECT_FALSE(fs::exists(down_ + "/ei0101.zip"));

  const auto status = CollectAgain("rn*.zip", "rn0101.zip");
  EXPECT_EQ(IndexOf(status, "Non processed file: ei0101.zip"), -1);
  const auto more = Peer({"BBS GET ei0101.zip"}, {"Data collection and processing completed", "No data collected"});
  EXPECT_EQ(more.back().rfind("Data collection and processing completed ", 0), 0u) << more.back();
  EXPECT_EQ(Count(data_ + "NlRadar.DB", "select count(*) from NlRadar"), 1);
  EXPECT_EQ(Count(data_ + "Sat.DB", "select count(*) from Sat"), 1);
  for (const auto& e : fs::directory_iterator(down_))
    EXPECT_NE(e.path().filename().string().rfind(".tw-", 0), 0u) << "left behind: " << e.path();
  Exit();
}

}  // namespace
