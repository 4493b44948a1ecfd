// Hostile listings against the collection module in this process, on
// loopback: a listing of a million entries (against curl fetching the same
// listing) with the memory that its entries take and how soon an ABORT line
// ends the comparison; and listing data without a line break, with what it
// costs in memory and how soon an ABORT line ends it.
//
//   build/bench/hostile_listing_bench [entries, default 1000000] [pairs, default 3]

#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeoutSeconds = 600;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One collection of the line, started at the logon; at the first pass of the
// window messages where `when` holds, `then` runs (once). False when the
// closing line does not come.
bool CollectWith(const std::string& line, const std::function<bool()>& when, const std::function<void()>& then) {
  TfrmCommBBS* w = frmCommBBS;
  w->FromPresentation->Clear();
  w->FromPresentation->Post(line);
  w->SetStatusText("");
  bool done = false;
  QTimer hook;
  hook.setInterval(0);
  QObject::connect(&hook, &QTimer::timeout, [&] {
    if (done || !when()) return;
    done = true;
    hook.stop();
    then();
  });
  hook.start();
  const auto end = Clock::now() + std::chrono::seconds(kTimeoutSeconds);
  BBSmodule->Attempts = 0;
  BBSmodule->ConnectToServer();
  while (w->StatusText().rfind("No data collected", 0) != 0) {
    if (Clock::now() > end) return false;
    platform::Application::ProcessMessages();
    // The command loop and the dial timer stay off: no second collection.
    w->Timer->SetEnabled(false);
    BBSmodule->DialTimer->SetEnabled(false);
    usleep(1000);
  }
  return done;
}

// An ABORT line as the watchdog's next tick finds it.
void Abort() {
  frmCommBBS->FromPresentation->Post("ABORT");
  BBSmodule->WatchDogTimerTimer(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (entries <= 0 || pairs <= 0) {
    std::fprintf(stderr, "usage: hostile_listing_bench [entries] [pairs]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);
  platform::SetObjectNamePrefix("tidewell-bench-" + std::to_string(getpid()) + "-");
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});

  bench::Scratch scratch;
  if (!scratch.Made()) return 1;
  const fs::path served = scratch.path / "served", down = scratch.path / "down", run = scratch.path / "run";
  for (const auto& d : {served / "radarnl", served / "sat", down, run}) fs::create_directories(d);

  int rc = 1;
  {
    tidewell_test::HostileFtpOptions options;
    options.manyList = {"rn*"};
    options.manyCount = entries;
    options.endlessList = {"ev*"};
    tidewell_test::HostileFtpServer server(served.string(), options);
    if (!server.Running()) {
      std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
      return 1;
    }
    ::setenv("TIDEWELL_DATA_SERVER", server.Host().c_str(), 1);
    ::setenv("TIDEWELL_FTP_PORT", std::to_string(server.Port()).c_str(), 1);
    fs::current_path(run);
    frmCommBBS = new TfrmCommBBS(nullptr);
    BBSmodule->FtpUser = "tidewell";
    BBSmodule->FtpPassword = "pw";
    BBSmodule->PassiveMode = true;
    BBSmodule->TempDir = down.string();

    // A million entries, none of them here: timed to the start of the
    // comparison, where an ABORT line comes.
    int64_t heapPerEntry = 0;
    std::vector<double> aborts;
    const std::string url = "ftp://" + server.Host() + ":" + std::to_string(server.Port()) + "/radarnl/";
    const bench::Pairs listing = bench::RunPairs(
        pairs,
        [&] {
          BBSmodule->ClearEntryList(BBSmodule->ListEntries.get());
          const int64_t heap = tidewell_test::HeapBytesInUse();
          bench::Run r;
          Clock::time_point start = Clock::now(), aborted;
          const bool comparing = CollectWith(
              "BBS GET rn*.zip",
              [&] {
                return BBSmodule->ipwFTP->Action() == platform::ftpNoAction && !BBSmodule->GetEntries->empty() &&
                       BBSmodule->ListEntries->size() == static_cast<size_t>(entries);
              },
              [&] {
                r.seconds = Since(start);
                heapPerEntry = (tidewell_test::HeapBytesInUse() - heap) / entries;
                aborted = Clock::now();
                Abort();
              });
          aborts.push_back(Since(aborted));
          r.ok = comparing && frmCommBBS->ReceivedFiles->Empty();
          return r;
        },
        [&] {
          return bench::Timed([&] {
            return bench::RunCurl({"--user", "tidewell:pw", "-X", "LIST rn*.zip", url, "-o", "/dev/null"});
          });
        });

    // Data without a line break, at full speed, until a gigabyte has come.
    constexpr int64_t kStreamed = int64_t{1} << 30;
    const int64_t from = server.ListingBytesSent();
    const int64_t rssBefore = tidewell_test::ResidentBytes();
    int64_t rssMost = rssBefore;
    double streamSeconds = 0, endlessAbort = 0;
    Clock::time_point start = Clock::now(), aborted, sampled = start;
    bool listed = false;
    const bool endless = CollectWith(
        "BBS GET ev*.zip",
        [&] {
          if (BBSmodule->ipwFTP->Action() == platform::ftpListDirectoryLong && !listed) {
            listed = true;
            start = Clock::now();
          }
          if (Since(sampled) < 0.01) return false;
          sampled = Clock::now();
          rssMost = std::max(rssMost, tidewell_test::ResidentBytes());
          return server.ListingBytesSent() - from >= kStreamed;
        },
        [&] {
          streamSeconds = Since(start);
          aborted = Clock::now();
          Abort();
        });
    endlessAbort = Since(aborted);

    std::printf("hostile listings against the collection module in this process on loopback\n");
    bench::PrintPairs("listing of " + std::to_string(entries) +
                          " entries, none present (ours: logon, listing, start of the comparison; curl: the listing)",
                      "curl", listing);
    std::printf("  heap per listed entry    %lld bytes (names of 18 characters)\n",
                static_cast<long long>(heapPerEntry));
    const bench::Spread a = bench::SpreadOf(aborts);
    std::printf("  ABORT to closing line    %.3f / %.3f / %.3f s (min / median / max)\n", a.min, a.median, a.max);
    std::printf("listing data without a line break, %lld MiB%s\n", static_cast<long long>(kStreamed >> 20),
                endless ? "" : " (failed)");
    std::printf("  received at              %.0f MiB/s\n", streamSeconds > 0 ? (kStreamed >> 20) / streamSeconds : 0.0);
    std::printf("  resident memory          %lld MiB before, at most %lld MiB more\n",
                static_cast<long long>(rssBefore >> 20), static_cast<long long>((rssMost - rssBefore) >> 20));
    std::printf("  ABORT to closing line    %.3f s\n", endlessAbort);
    std::fflush(stdout);
    rc = listing.failed == 0 && endless ? 0 : 1;

    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  return rc;
}
