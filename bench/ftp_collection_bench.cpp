// The FTP part of a collection, in this process, against the curl command for
// the same files on loopback: the collection module's logon, listing, listing
// comparison, downloads, stamping and log-off, started directly (no command
// loop, no mailboxes, no unpacking, no import; whole_collection_bench runs the
// whole program). Three cases, each in interleaved pairs: one large archive
// (passive mode), several hundred small archives in one collection (active
// mode, as in ftp_download_bench: curl 7.88 waits before passive data
// connections on a reused connection), and the listing comparison of a
// directory of 20,000 entries that are all present already (passive; against
// curl fetching the same listing). Also the peak memory before and after the
// large downloads.
//
//   build/bench/ftp_collection_bench [megabytes of the large archive, default 256] [pairs, default 3]
//   BENCH_LISTED=n sets the entries of the listing case.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"
#include "support/FtpServer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmallFiles = 300;
constexpr int kCollectTimeoutSeconds = 600;

void SetMtime(const fs::path& path, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The command loop and the dial timer stay off: the end of a collection
// switches the command timer on, and a tick that finds a GET line arms the
// dial timer, which would start a second collection ten seconds later.
void Quiet() {
  frmCommBBS->Timer->SetEnabled(false);
  BBSmodule->DialTimer->SetEnabled(false);
}

// One collection of the given lines, from the logon to the closing line;
// not ok when the closing line does not come.
bench::Run Collect(const std::vector<std::string>& lines) {
  TfrmCommBBS* w = frmCommBBS;
  Quiet();
  w->FromPresentation->Clear();
  w->ReceivedFiles->Clear();
  for (const auto& l : lines) w->FromPresentation->Post(l);
  w->SetStatusText("");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kCollectTimeoutSeconds);
  return bench::Timed([&] {
    BBSmodule->Attempts = 0;
    BBSmodule->ConnectToServer();
    while (w->StatusText().rfind("No data collected", 0) != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::Application::ProcessMessages();
      Quiet();
      usleep(1000);
    }
    return true;
  });
}

bench::Run Curl(const fs::path& config) {
  std::vector<std::string> args{"--config", config.string()};
  if (!BBSmodule->PassiveMode) args.insert(args.end(), {"--ftp-port", "-"});
  return bench::Timed([&] { return bench::RunCurl(args); });
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t bigMb = argc > 1 ? std::atoll(argv[1]) : 256;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int listed = std::getenv("BENCH_LISTED") ? std::atoi(std::getenv("BENCH_LISTED")) : 20000;
  if (bigMb <= 0 || pairs <= 0 || listed <= 0) {
    std::fprintf(stderr, "usage: ftp_collection_bench [megabytes of the large archive] [pairs]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);
  platform::SetObjectNamePrefix("tidewell-bench-" + std::to_string(getpid()) + "-");
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});

  bench::Scratch scratch;
  if (!scratch.Made()) return 1;
  const fs::path work = scratch.path;
  const fs::path served = work / "served", down = work / "down", curlOut = work / "curl", run = work / "run";
  for (const auto& d : {served / "charts", served / "sat", served / "radarnl", down, curlOut, run})
    fs::create_directories(d);

  const fs::path big = served / "charts" / "pp0000.zip";
  bench::WriteData(big, bigMb * 1024 * 1024, 42);
  std::vector<std::string> smallNames;
  int64_t smallBytes = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ei%04d.zip", i);
    const int64_t size = 2000 + (i * 7919) % 30000;
    bench::WriteData(served / "sat" / name, size, static_cast<uint64_t>(i) + 7);
    smallBytes += size;
    smallNames.push_back(name);
  }
  // Listed archives whose local copies are present already: same size,
  // stamped with the listing's time (to the minute).
  const time_t listedAt = (time(nullptr) - 7200) / 60 * 60;
  for (int i = 0; i < listed; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rn%05d.zip", i);
    for (const fs::path& p : {served / "radarnl" / name, down / name}) {
      std::ofstream(p) << "archive " << i;
      SetMtime(p, listedAt);
    }
  }

  int rc = 1;
  {
    tidewell_test::FtpServer server(served.string());
    if (!server.Running()) {
      std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
      return 1;
    }
    ::setenv("TIDEWELL_DATA_SERVER", server.Host().c_str(), 1);
    ::setenv("TIDEWELL_FTP_PORT", std::to_string(server.Port()).c_str(), 1);
    fs::current_path(run);
    frmCommBBS = new TfrmCommBBS(nullptr);
    Quiet();  // as during a collection: the module works the queue
    BBSmodule->FtpUser = server.User();
    BBSmodule->FtpPassword = server.Password();
    BBSmodule->PassiveMode = true;
    BBSmodule->TempDir = down.string();
    const auto config = [&](const std::string& name, const std::vector<std::pair<std::string, fs::path>>& files) {
      const fs::path path = work / name;
      bench::WriteCurlConfig(path, server.Host(), server.Port(), server.User(), server.Password(), files);
      return path;
    };

    // The large archive.
    const fs::path bigConfig = config("big.config", {{"charts/pp0000.zip", curlOut / "pp0000.zip"}});
    const long rssBefore = bench::MaxRssKb();
    const bench::Pairs large = bench::RunPairs(
        pairs,
        [&] {
          fs::remove(down / "pp0000.zip");
          bench::Run r = Collect({"BBS GET pp0000.zip"});
          r.ok = r.ok && bench::SameContent(big, down / "pp0000.zip");
          return r;
        },
        [&] {
          fs::remove(curlOut / "pp0000.zip");
          bench::Run r = Curl(bigConfig);
          r.ok = r.ok && bench::SameContent(big, curlOut / "pp0000.zip");
          return r;
        });
    const long rssAfter = bench::MaxRssKb();
    fs::remove(down / "pp0000.zip");
    fs::remove(curlOut / "pp0000.zip");

    // Several hundred small archives in one collection.
    std::vector<std::pair<std::string, fs::path>> smallFiles;
    for (const auto& n : smallNames) smallFiles.emplace_back("sat/" + n, curlOut / n);
    const fs::path smallConfig = config("small.config", smallFiles);
    const auto fetchedAll = [&](const fs::path& dir) {
      for (const auto& n : smallNames)
        if (!bench::SameContent(served / "sat" / n, dir / n)) return false;
      return true;
    };
    BBSmodule->PassiveMode = false;
    const bench::Pairs few = bench::RunPairs(
        pairs,
        [&] {
          for (const auto& n : smallNames) fs::remove(down / n);
          bench::Run r = Collect({"BBS GET ei*.zip"});
          r.ok = r.ok && frmCommBBS->ReceivedFiles->Count() == kSmallFiles && fetchedAll(down);
          return r;
        },
        [&] {
          for (const auto& n : smallNames) fs::remove(curlOut / n);
          bench::Run r = Curl(smallConfig);
          r.ok = r.ok && fetchedAll(curlOut);
          return r;
        });

    // The listing comparison: every entry present, nothing to fetch.
    BBSmodule->PassiveMode = true;
    const fs::path listConfig = config("list.config", {{"radarnl/", "/dev/null"}});
    const bench::Pairs list = bench::RunPairs(
        pairs,
        [&] {
          bench::Run r = Collect({"BBS GET rn*.zip"});
          r.ok = r.ok && frmCommBBS->ReceivedFiles->Empty();
          return r;
        },
        [&] { return Curl(listConfig); });

    std::printf("collection module in this process on loopback against curl for the same files\n");
    std::printf(
        "(logon, listing, comparison, downloads, stamping, log-off; no command loop, mailboxes,\n"
        " unpacking or import; every run's files checked)\n");
    bench::PrintPairs("large archive, " + std::to_string(bigMb) + " MB, passive mode", "curl", large);
    bench::PrintPairs(std::to_string(kSmallFiles) + " small archives, " + std::to_string(smallBytes / 1000) +
                          " kB, one collection, active mode",
                      "curl", few);
    bench::PrintPairs("listing of " + std::to_string(listed) +
                          " entries, all present (ours: listing + comparison; curl: the listing)",
                      "curl", list);
    std::printf("peak memory              %ld kB before the large downloads, %ld kB after (+%ld kB for %lld MB)\n",
                rssBefore, rssAfter, rssAfter - rssBefore,
                static_cast<long long>(bigMb) * static_cast<long long>(large.ours.size()));
    std::fflush(stdout);
    rc = large.failed == 0 && few.failed == 0 && list.failed == 0 ? 0 : 1;

    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  return rc;
}
