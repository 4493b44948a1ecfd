// A whole collection through the real program: build/tidewell started
// headless, sample products (tools/make-samples) on the test FTP server on
// 127.0.0.1, and the presentation side's peer process (tools/tidewell-peer)
// on the mailboxes sending the SET, OPEN and GET lines. Timed from the first
// command to the arrival of the closing line ("Data collection and
// processing completed ..."): the command loop, the mailboxes, logon,
// listings, downloads, unpacking and imports. The baseline is the FTP work
// alone: curl fetching the same archives over one connection. Both in
// interleaved pairs, in active FTP mode (the curl command of Debian 12, 7.88,
// often waits a second before each passive data connection on a connection
// it reuses, which would make the baseline measure that wait).
//
// The whole road is paced by design: the command lines come in at two a
// second (one per 500 ms poll of the mailbox), the collection starts when
// the dial timer fires 10 s after the first GET, and the status lines go out
// at two a second; the work itself takes about a second. The figures show
// where the first status line arrived and how many followed beside the time.
//
//   build/bench/whole_collection_bench [products, default 24] [pairs, default 3]
//   BENCH_TRACE=1 prints each run's status lines with their arrival times
//   (seconds after the first command) on standard error.
//
// The products are the hourly kinds of the sample set (texts, station
// tables, observations, radar and satellite images) for successive hours.
// Each product gives about three status lines. The outgoing queue keeps 100
// lines and drops later ordinary ones, the closing line among them, so the
// default stays below that: more than about 28 products may lose the
// closing line (the run then counts as failed).
//
// The program's named objects are machine-wide: the benchmark moves itself
// into a user and mount namespace with a /dev/shm of its own before it
// starts anything, so it is safe to run beside other copies. Where none can
// be made it runs only while no copy of Tidewell runs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/PrivateShm.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tidewell_test::ChildProcess;
using tidewell_test::Process;

namespace {

const char* const kClosing = "Data collection and processing completed ";

// The program and the peer of the current run. A signal that stops the
// benchmark kills them, and the runs left give up at once, so that the
// benchmark ends with nothing left running and its files removed.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_program = -1, g_peer = -1;  // process ids
bool g_privateShm = false;                               // /dev/shm is the benchmark's own

void OnStop(int sig) {
  g_stop = sig;
  if (g_program > 0) ::kill(g_program, SIGKILL);
  if (g_peer > 0) ::kill(g_peer, SIGKILL);
}

// The hourly products of the sample set: server directory and name code.
struct Kind {
  const char* dir;
  const char* code;
};
const Kind kKinds[] = {{"text", "wk"},    {"text", "wl"}, {"table", "tk"},   {"table", "tm"},
                       {"table", "tl"},   {"obs", "ob"},  {"radarnl", "rn"}, {"radardl", "rd"},
                       {"radargb", "rg"}, {"sat", "ei"},  {"sat", "ev"}};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

const char* const kDataDirs[] = {
    "Radar/Nl",          "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts", "Text/Forecast/Short",
    "Text/Forecast/Long"};

bool RunTool(const std::vector<std::string>& argv) {
  Process p(argv, fs::temp_directory_path().string());
  int code = -1;
  return p.Started() && p.Wait(60000, code) && code == 0;
}

// Served archives: product j is kind j % 11 of the hour j / 11 before now.
// Returns the paths below the server root.
std::vector<std::string> MakeProducts(const fs::path& work, const fs::path& served, int count) {
  std::vector<std::string> paths;
  const time_t now = std::time(nullptr);
  for (int hour = 0; hour * kKindCount < count; ++hour) {
    const time_t at = now - static_cast<time_t>(hour) * 3600;
    std::tm t{};
    localtime_r(&at, &t);
    char stamp[32], dayHour[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &t);
    std::strftime(dayHour, sizeof dayHour, "%d%H", &t);
    const fs::path set = work / ("samples-" + std::to_string(hour));
    if (!RunTool({tidewell_test::ToolPath("make-samples"), "--out", set.string(), "--now", stamp})) return {};
    for (int k = 0; k < kKindCount && hour * kKindCount + k < count; ++k) {
      const std::string rel = std::string(kKinds[k].dir) + "/" + kKinds[k].code + dayHour + ".zip";
      fs::create_directories((served / rel).parent_path());
      std::error_code ec;
      if (!fs::copy_file(set / rel, served / rel, ec)) {
        std::fprintf(stderr, "no sample %s: %s\n", rel.c_str(), ec.message().c_str());
        return {};
      }
      paths.push_back(rel);
    }
    fs::remove_all(set);
  }
  return paths;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end || g_stop) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct WholeRoad {
  tidewell_test::FtpServer& server;
  fs::path work;
  std::vector<std::string> products;
  int runs = 0;
  std::vector<double> statusLines;  // per successful run: lines after the first command
  std::vector<double> firstLineAt;  // per successful run: seconds to the first of them

  // The collection's command lines, as the presentation program sends them.
  std::vector<std::string> Commands(const fs::path& dir) const {
    std::vector<std::string> lines{"BBS SET TEMPDIR " + (dir / "download").string(),
                                   "BBS SET DESTDIR " + (dir / "archive").string(),
                                   "BBS SET PHONE \"\" " + server.User() + " " + server.Password(),
                                   "BBS SET PROXYSERVER NONE",
                                   "BBS SET FTPMODE ACTIVE",
                                   "BBS OPEN x WxData " + (dir / "data").string() + "/"};
    for (int k = 0; k < kKindCount && k < static_cast<int>(products.size()); ++k)
      lines.push_back(std::string("BBS GET ") + kKinds[k].code + "*.zip");
    return lines;
  }

  // One program run in a fresh directory; no named objects stay for the next.
  bench::Run Ours() {
    if (g_stop) return {};
    const fs::path dir = work / ("run-" + std::to_string(++runs));
    for (const char* d : kDataDirs) fs::create_directories(dir / "data" / d);
    for (const char* d : {"download", "archive", "cwd", "config"}) fs::create_directories(dir / d);
    const bench::Run run = Collect(dir);
    g_program = -1;
    g_peer = -1;
    std::error_code ec;
    // What a stopped run left; only in a /dev/shm of the benchmark's own.
    if (g_privateShm)
      for (const auto& e : fs::directory_iterator("/dev/shm", ec)) fs::remove_all(e.path(), ec);
    fs::remove_all(dir, ec);
    return run;
  }

  // Starts the program, waits for its first line, sends the commands, waits
  // for the closing line (the timed part), then sends EXIT.
  bench::Run Collect(const fs::path& dir) {
    bench::Run run;
    Process tidewell({tidewell_test::ProgramPath()}, (dir / "cwd").string(),
                     {{"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"QT_QPA_PLATFORM", ""},
                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                      {"TIDEWELL_DATA_SERVER", server.Host()},
                      {"TIDEWELL_FTP_PORT", std::to_string(server.Port())}});
    g_program = tidewell.Pid();
    const int timeout = 60 + 2 * static_cast<int>(products.size());
    ChildProcess peer(tidewell_test::ToolPath("tidewell-peer"),
                      {"--until", kClosing, "--until", "No data collected", "--timeout", std::to_string(timeout)});
    g_peer = peer.Pid();
    const bool started = tidewell.Started() && peer.Started() &&
                         WaitFor(
                             [&] {
                               const auto lines = peer.Texts();
                               return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                                 return StartsWith(l, "Communication program started");
                               });
                             },
                             30000);
    if (!started) {
      if (!g_stop) std::fprintf(stderr, "the program did not start: %s\n", tidewell.Stderr().c_str());
      return run;
    }
    const size_t before = peer.Lines().size();
    const auto first = Clock::now();
    for (const auto& l : Commands(dir)) peer.WriteLine(l);
    int code = -1;
    const bool ended = peer.Wait((timeout + 10) * 1000, &code);
    if (g_stop) return run;
    const auto lines = peer.Lines();
    const auto counted = [&](const char* prefix) {
      return static_cast<int>(
          std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return StartsWith(l.text, prefix); }));
    };
    const int received = counted("File received: "), processed = counted("Processing ");
    const int n = static_cast<int>(products.size());
    run.ok = ended && code == 0 && !lines.empty() && StartsWith(lines.back().text, kClosing) && received == n &&
             processed == n;
    if (std::getenv("BENCH_TRACE"))
      for (const auto& l : lines)
        std::fprintf(stderr, "%8.3f %s\n", std::chrono::duration<double>(l.at - first).count(), l.text.c_str());
    if (run.ok) {
      run.seconds = std::chrono::duration<double>(lines.back().at - first).count();
      statusLines.push_back(static_cast<double>(lines.size() - before));
      firstLineAt.push_back(std::chrono::duration<double>(lines[before].at - first).count());
    } else {
      std::fprintf(stderr, "run %d: of %d archives %d received, %d processed; %zu status lines, the last \"%s\"\n",
                   runs, n, received, processed, lines.size(), lines.empty() ? "" : lines.back().text.c_str());
    }
    ChildProcess exit(tidewell_test::ToolPath("tidewell-peer"), {"--send", "EXIT", "--timeout", "30"});
    g_peer = exit.Pid();
    exit.Wait(40000);
    int tidewellCode = -1;
    if (!tidewell.Wait(15000, tidewellCode) && !g_stop)
      std::fprintf(stderr, "run %d: the program did not stop\n", runs);
    return run;
  }

  // curl fetching the same archives over one connection.
  bench::Run Curl() const {
    if (g_stop) return {};
    const fs::path out = work / "curl";
    fs::remove_all(out);
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& p : products) {
      fs::create_directories((out / p).parent_path());
      files.emplace_back(p, out / p);
    }
    const fs::path config = work / "curl.config";
    bench::WriteCurlConfig(config, server.Host(), server.Port(), server.User(), server.Password(), files);
    bench::Run run = bench::Timed([&] { return bench::RunCurl({"--config", config.string(), "--ftp-port", "-"}); });
    for (const auto& p : products) run.ok = run.ok && bench::SameContent(server.Root() + "/" + p, out / p);
    return run;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 24;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (count <= 0 || pairs <= 0) {
    std::fprintf(stderr, "usage: whole_collection_bench [products] [pairs]\n");
    return 2;
  }
  // A closed output pipe must not end the benchmark before it has stopped
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnStop);
  std::string error;
  if (!tidewell_test::OwnNamedObjects(g_privateShm, error)) {
    std::fprintf(stderr, "whole_collection_bench: not run: %s\n", error.c_str());
    return 1;
  }
  bench::Scratch scratch;
  if (!scratch.Made()) return 1;
  const fs::path served = scratch.path / "served";
  fs::create_directories(served);
  const std::vector<std::string> products = MakeProducts(scratch.path, served, count);
  if (static_cast<int>(products.size()) != count) {
    std::fprintf(stderr, "whole_collection_bench: the sample products were not made\n");
    return 1;
  }
  tidewell_test::FtpServer server(served.string());
  if (!server.Running()) {
    std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
    return 1;
  }
  WholeRoad road{server, scratch.path, products, 0, {}, {}};
  road.Curl();  // warms the page cache and the server
  const bench::Pairs p = bench::RunPairs(
      pairs, [&] { return road.Ours(); }, [&] { return road.Curl(); });
  if (g_stop) {
    std::fprintf(stderr, "whole_collection_bench: stopped by signal %d\n", static_cast<int>(g_stop));
    return 128 + g_stop;
  }

  std::printf("whole collection through the program and the peer on the mailboxes, against curl for the FTP work\n");
  bench::PrintPairs(std::to_string(count) + " products, first command to closing line (active mode)", "curl", p);
  if (!road.statusLines.empty()) {
    const double lines = bench::SpreadOf(road.statusLines).median;
    std::printf(
        "  per collection (median): the first status line %.1f s after the first command, then %.0f lines,\n"
        "  which at the designed two a second take %.1f s\n",
        bench::SpreadOf(road.firstLineAt).median, lines, lines / 2);
  }
  std::fflush(stdout);
  return p.failed == 0 ? 0 : 1;
}
