// Archives of many tiny entries: the unzip component against the unzip
// command (Info-ZIP, -j: flat into one directory) for archives of 10,000 and
// 100,000 entries, with the component's entry limit raised (the program
// refuses an archive of more than 1,000); the time per entry shows whether
// the cost grows with the count. Then the processing of the 100,000-entry
// archive in the main window, with a command line sent by the real peer
// process while it unpacks: how long the window went without running its
// messages, and how long the line took to reach the command queue.
//
//   build/bench/unzip_bench [pairs, default 3]

#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"
#include "platform/zip/UnZipper.h"
#include "shell/frmCommBBS.h"
#include "support/ChildProcess.h"
#include "support/ZipFiles.h"

namespace fs = std::filesystem;

namespace {

// Names and contents both come from i, for example E7.TXT holding "entry 7". The names are
// distinct, so flat unpacking overwrites nothing, and the leading E is what FilesIn counts by; the
// two must change together.
void MakeArchive(const fs::path& path, int entries) {
  std::vector<tidewell_test::ZipEntry> list;
  list.reserve(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) list.push_back({"E" + std::to_string(i) + ".TXT", "entry " + std::to_string(i)});
  tidewell_test::MakeZip(path.string(), list);
}

// Leaves dir existing and empty, so a run starts without files of the run before; the first call
// also creates it.
void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// Counts just the names beginning with E, so many.zip, which lies in the same directory during the
// window test, is not taken for an unpacked entry.
size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] == 'E';
  return n;
}

// Both sides fill the same directory, emptied before the clock starts. The files are counted after
// Timed returns, so neither the clearing nor the directory scan is in the measured time, and a run
// passes only with exactly the expected number of files.
bench::Pairs Unpacking(const fs::path& archive, int entries, const fs::path& out, int pairs) {
  return bench::RunPairs(
      pairs,
      [&] {
        Empty(out);
        bench::Run r = bench::Timed([&] {
          platform::TAbUnZipper unzipper;
          unzipper.SetMaxEntries(entries);
          unzipper.SetFileName(archive.string());
          unzipper.SetBaseDirectory(out.string());
          unzipper.ExtractFiles("*.*");
          return unzipper.Written().size() == static_cast<size_t>(entries);
        });
        r.ok = r.ok && FilesIn(out) == static_cast<size_t>(entries);
        return r;
      },
      [&] {
        Empty(out);
        const std::string command = "unzip -q -o -j '" + archive.string() + "' -d '" + out.string() + "'";
        bench::Run r = bench::Timed([&] { return std::system(command.c_str()) == 0; });
        r.ok = r.ok && FilesIn(out) == static_cast<size_t>(entries);
        return r;
      });
}

// The median of the component's runs, in microseconds, over the entries: 0.5 s for 10,000 entries
// gives 50.
double PerEntryMicroseconds(const bench::Pairs& p, int entries) {
  return bench::SpreadOf(bench::SecondsOf(p.ours)).median * 1e6 / entries;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is no number, so such an argument ends in the usage message too.
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (pairs <= 0) {
    std::fprintf(stderr, "usage: unzip_bench [pairs]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);
  // The process id sets this run's named objects apart from those of other copies. The peer is
  // given the same prefix below; with another one its line would not reach this window.
  const std::string prefix = "tidewell-bench-" + std::to_string(::getpid()) + "-";
  platform::SetObjectNamePrefix(prefix);
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});

  bench::Scratch scratch;
  if (!scratch.Made()) return 1;
  const fs::path work = scratch.path, out = work / "out", run = work / "run";
  fs::create_directories(run);
  constexpr int kFew = 10000, kMany = 100000;
  MakeArchive(work / "few.zip", kFew);
  MakeArchive(work / "many.zip", kMany);

  const bench::Pairs few = Unpacking(work / "few.zip", kFew, out, pairs);
  const bench::Pairs many = Unpacking(work / "many.zip", kMany, out, pairs);
  std::printf("unzip component against the unzip command, flat into an empty directory, entry limit raised\n");
  bench::PrintPairs(std::to_string(kFew) + " entries", "unzip", few);
  bench::PrintPairs(std::to_string(kMany) + " entries", "unzip", many);
  std::printf("  per entry: %.1f us with %d entries, %.1f us with %d\n", PerEntryMicroseconds(few, kFew), kFew,
              PerEntryMicroseconds(many, kMany), kMany);

  // The window's processing of the large archive, the peer sending a line
  // two seconds into it.
  int rc = few.failed == 0 && many.failed == 0 ? 0 : 1;
  {
    Empty(out);
    // ReceivedFiles takes the bare name, so the archive has to lie in TempDir, and it is copied
    // after Empty, which would otherwise delete it.
    fs::copy_file(work / "many.zip", out / "many.zip");
    fs::current_path(run);
    frmCommBBS = new TfrmCommBBS(nullptr);
    frmCommBBS->Timer->SetEnabled(false);
    BBSmodule->TempDir = out.string();
    frmCommBBS->AbUnZipper->SetMaxEntries(kMany);
    frmCommBBS->ReceivedFiles->Add("many.zip");
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, sentAt = -1, takenAt = -1;
    std::unique_ptr<tidewell_test::ChildProcess> peer;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      // Ticks at 40 ms and 290 ms give a gap of 250. A tick can run only when the window's
      // messages do, so a blocked thread shows as a long gap; an idle one stays near the 10 ms
      // interval.
      longest = std::max(longest, now - last);
      last = now;
      if (sentAt < 0 && now > 2000) {
        sentAt = now;
        peer = std::make_unique<tidewell_test::ChildProcess>(
            std::string(TIDEWELL_BINARY_DIR) + "/tools/tidewell-peer",
            std::vector<std::string>{"--name-prefix", prefix, "--send", "MINI", "--timeout", "600"});
      }
      // The queue is looked at only in a tick, so the delay includes the wait until messages run
      // again.
      if (takenAt < 0 && sentAt >= 0 && frmCommBBS->CommandQueue.Count() > 0) takenAt = now;
    });
    clock.start();
    ticks.start();
    // Returns when the processing is over; meanwhile the ticks above run only as far as it lets
    // messages through.
    frmCommBBS->BBSProcessFiles();
    const qint64 total = clock.elapsed();
    ticks.stop();
    const size_t unpacked = FilesIn(out);
    std::printf("the main window processing the %d-entry archive (limit raised): %.1f s, %zu entries unpacked\n", kMany,
                total / 1000.0, unpacked);
    std::printf("  longest the window went without running its messages: %lld ms\n", static_cast<long long>(longest));
    if (takenAt >= 0)
      std::printf("  a command line sent %.1f s into it was in the command queue %lld ms later\n", sentAt / 1000.0,
                  static_cast<long long>(takenAt - sentAt));
    else
      std::printf("  a command line sent %.1f s into it was not taken before the processing ended\n", sentAt / 1000.0);
    std::fflush(stdout);
    // A missing entry or a line not queued during the processing fails the benchmark; a long gap
    // is only printed.
    if (unpacked != static_cast<size_t>(kMany) || takenAt < 0) rc = 1;
    peer.reset();
    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  return rc;
}
