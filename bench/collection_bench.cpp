// The collection path end to end on loopback, against the curl command for
// the same files: one large archive and several hundred small ones fetched in
// collections (logon, listing, comparison, downloads, stamping, log-off), and
// the listing comparison of a directory of 20,000 entries that are all
// present already. Also the peak memory before and after the large download.
//
//   build/bench/collection_bench [megabytes of the large archive, default 256]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/files/Files.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"
#include "BenchSupport.h"
#include "support/FtpServer.h"

namespace fs = std::filesystem;

namespace {

using bench::MaxRssKb;
using bench::RunCurl;
using bench::Seconds;
using bench::WriteData;

constexpr int kSmallFiles = 300;
const int kListed = std::getenv("BENCH_LISTED") ? std::atoi(std::getenv("BENCH_LISTED")) : 20000;

void SetMtime(const fs::path& path, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One collection of the given lines, from the logon to the closing line.
double Collect(const std::vector<std::string>& lines) {
  TfrmCommBBS* w = frmCommBBS;
  w->FromPresentation->Clear();
  w->ReceivedFiles->Clear();
  for (const auto& l : lines) w->FromPresentation->Post(l);
  w->SetStatusText("");
  return Seconds([&] {
    BBSmodule->Attempts = 0;
    BBSmodule->ConnectToServer();
    while (w->StatusText().rfind("No data collected", 0) != 0) {
      platform::Application::ProcessMessages();
      usleep(1000);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t bigMb = argc > 1 ? std::atoll(argv[1]) : 256;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);
  platform::SetObjectNamePrefix("tidewell-bench-" + std::to_string(getpid()) + "-");
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});

  std::string tmpl = (fs::temp_directory_path() / "tidewell-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  const fs::path served = work / "served", down = work / "down", curlOut = work / "curl", run = work / "run";
  for (const auto& d : {served / "charts", served / "sat", served / "radarnl", down, curlOut, run})
    fs::create_directories(d);

  WriteData(served / "charts" / "pp0000.zip", bigMb * 1024 * 1024, 42);
  std::vector<std::string> smallUrls;
  int64_t smallBytes = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ei%04d.zip", i);
    const int64_t size = 2000 + (i * 7919) % 30000;
    WriteData(served / "sat" / name, size, static_cast<uint64_t>(i) + 7);
    smallBytes += size;
    smallUrls.push_back(name);
  }
  // 20,000 listed archives whose local copies are present already: same size,
  // stamped with the listing's time (to the minute).
  const time_t listed = (time(nullptr) - 7200) / 60 * 60;
  for (int i = 0; i < kListed; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rn%05d.zip", i);
    for (const fs::path& p : {served / "radarnl" / name, down / name}) {
      std::ofstream(p) << "archive " << i;
      SetMtime(p, listed);
    }
  }

  int rc = 0;
  {
    tidewell_test::FtpServer server(served.string());
    if (!server.Running()) {
      std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
      fs::remove_all(work);
      return 1;
    }
    ::setenv("TIDEWELL_DATA_SERVER", server.Host().c_str(), 1);
    ::setenv("TIDEWELL_FTP_PORT", std::to_string(server.Port()).c_str(), 1);
    fs::current_path(run);
    frmCommBBS = new TfrmCommBBS(nullptr);
    frmCommBBS->Timer->SetEnabled(false);  // as during a collection: the module works the queue
    BBSmodule->FtpUser = server.User();
    BBSmodule->FtpPassword = server.Password();
    BBSmodule->PassiveMode = true;
    BBSmodule->TempDir = down.string();
    const std::string base = "ftp://" + server.Host() + ":" + std::to_string(server.Port()) + "/";
    const std::string user = server.User() + ":" + server.Password();

    // The large archive.
    const long rssBefore = MaxRssKb();
    double oursBig = 1e9, curlBig = 1e9;
    for (int round = 0; round < 2; ++round) {
      curlBig = std::min(curlBig, Seconds([&] {
                           RunCurl({"--user", user, base + "charts/pp0000.zip", "-o", (curlOut / "pp0000.zip").string()});
                         }));
      fs::remove(down / "pp0000.zip");
      oursBig = std::min(oursBig, Collect({"BBS GET pp0000.zip"}));
    }
    const long rssAfter = MaxRssKb();
    const bool bigOk = fs::exists(down / "pp0000.zip") &&
                       fs::file_size(down / "pp0000.zip") == fs::file_size(served / "charts" / "pp0000.zip");

    // Several hundred small archives in one collection.
    double oursSmall = 1e9, curlSmall = 1e9;
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> args{"--user", user};
      for (const auto& n : smallUrls) {
        args.push_back(base + "sat/" + n);
        args.push_back("-o");
        args.push_back((curlOut / n).string());
      }
      curlSmall = std::min(curlSmall, Seconds([&] { RunCurl(args); }));
      for (const auto& n : smallUrls) fs::remove(down / n);
      oursSmall = std::min(oursSmall, Collect({"BBS GET ei*.zip"}));
    }
    const int received = frmCommBBS->ReceivedFiles->Count();

    // The listing comparison: 20,000 entries, all present.
    const double curlList = Seconds([&] { RunCurl({"--user", user, base + "radarnl/", "-o", "/dev/null"}); });
    const double oursList = Collect({"BBS GET rn*.zip"});
    const bool nothingFetched = frmCommBBS->ReceivedFiles->Empty();
    if (!nothingFetched)
      std::printf("fetched again: %d, first %s\n", frmCommBBS->ReceivedFiles->Count(),
                  (*frmCommBBS->ReceivedFiles)[0].c_str());

    const double mb = static_cast<double>(bigMb);
    std::printf("collection path on loopback (logon, listing, comparison, downloads, log-off) against curl\n");
    std::printf("large archive, %lld MB   curl %8.1f MB/s (%.3f s)   ours %8.1f MB/s (%.3f s)   ratio %.2f\n",
                static_cast<long long>(bigMb), mb / curlBig, curlBig, mb / oursBig, oursBig, curlBig / oursBig);
    std::printf("%d small archives     curl %8.1f MB/s (%.3f s)   ours %8.1f MB/s (%.3f s)   ratio %.2f\n",
                kSmallFiles, smallBytes / 1e6 / curlSmall, curlSmall, smallBytes / 1e6 / oursSmall, oursSmall,
                curlSmall / oursSmall);
    std::printf("listing of %d entries  curl LIST %.3f s   ours listing + comparison %.3f s (%.0f entries/s)   ratio %.2f\n",
                kListed, curlList, oursList, kListed / oursList, curlList / oursList);
    std::printf("peak memory              %ld kB before the large downloads, %ld kB after (+%ld kB for %lld MB)\n",
                rssBefore, rssAfter, rssAfter - rssBefore, static_cast<long long>(2 * bigMb));
    std::printf("checks                   large archive %s, %d of %d small received, listing fetched %s\n",
                bigOk ? "complete" : "WRONG", received, kSmallFiles, nothingFetched ? "nothing" : "SOMETHING");
    rc = bigOk && received == kSmallFiles && nothingFetched ? 0 : 1;

    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  fs::remove_all(work);
  return rc;
}
