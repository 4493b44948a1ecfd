// The processing of received archives as the archive directory fills: 300
// radar archives unpacked, copied to the archive directory (each copy after
// the clean-up of that directory's week-old archives) and imported by the
// database module, with an empty archive directory (the baseline) and with
// one that already holds 50,000 archives. Interleaved pairs, min/median/max.
//
// Usage: archive_dir_bench [pairs [files in the full archive directory]];
// BENCH_DIR chooses the directory of the scratch files (default: the build
// directory, on disk).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "collection/TBBSmodule.h"
#include "commands/ReceivedLog.h"
#include "database/InfoRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/db/Database.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"
#include "shell/frmCommBBS.h"
#include "support/TestDates.h"

namespace fs = std::filesystem;

namespace {

constexpr int kArchives = 300;

void SetMtime(const fs::path& path, time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A radar archive as the data server sends it: the 80-byte info record and
// the image it names.
bool MakeArchive(const fs::path& path, const std::string& base, const std::tm& when) {
  const std::string image = base + ".JPG";
  InfoRecord record;
  record.VersionNo = 1;
  record.Date = tidewell_test::DateInt(when);
  record.Time = when.tm_hour * 10000 + when.tm_min * 100;
  record.FileName = image;
  std::string info = record.ToBytes();
  std::string jpeg(20000, '\0');
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(base)) | 1;
  for (char& c : jpeg) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return false;
  for (const auto& [name, data] : {std::pair{base + ".INF", &info}, std::pair{image, &jpeg}}) {
    zip_source_t* src = zip_source_buffer(z, data->data(), data->size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, 0) < 0) {
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

struct Setup {
  fs::path pristine, down, emptyArchive, fullArchive, data;
  std::vector<std::string> names;
};

// The download directory as a collection leaves it: the archives with their
// listing times, each name received and listed.
void Receive(const Setup& s) {
  fs::remove_all(s.down);
  fs::create_directories(s.down);
  for (const std::string& n : s.names) fs::copy_file(s.pristine / n, s.down / n);
  const time_t listed = (std::time(nullptr) - 3600) / 60 * 60;
  for (const std::string& n : s.names) {
    SetMtime(s.down / n, listed);
    ReceivedLog::Add(s.down.string(), n);
    frmCommBBS->ReceivedFiles->Add(n);
  }
}

// One processing run into the archive directory; its copies go again
// afterwards, so that every run finds the directory as it was.
bench::Run Process(const Setup& s, const fs::path& archive) {
  Receive(s);
  frmCommBBS->DestDir = archive.string();
  TVarnholdeDbModule* db = frmCommBBS->DbModule.get();
  bench::Run run = bench::Timed([&] {
    db->VarnholdeDatabase->Open();
    const bool found = frmCommBBS->BBSProcessFiles();
    db->VarnholdeDatabase->Close();
    return found;
  });
  int copies = 0;
  for (const std::string& n : s.names) copies += fs::remove(archive / n) ? 1 : 0;
  run.ok = run.ok && copies == kArchives && frmCommBBS->ReceivedFiles->Empty();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int fullFiles = argc > 2 ? std::atoi(argv[2]) : 50000;
  if (pairs <= 0 || fullFiles <= 0) {
    std::fprintf(stderr, "usage: archive_dir_bench [pairs [files in the full archive directory]]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);
  platform::SetObjectNamePrefix("tidewell-bench-" + std::to_string(getpid()) + "-");
  platform::SetMessageBoxRecorder([](const std::string&, const std::string&) {});

  const char* base = std::getenv("BENCH_DIR");
  std::string tmpl = (fs::path(base ? base : TIDEWELL_BINARY_DIR) / "archive-dir-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  Setup s{work / "pristine", work / "down", work / "archive-empty", work / "archive-full", work / "data", {}};
  for (const fs::path& d : {s.pristine, s.emptyArchive, s.fullArchive, work / "run"}) fs::create_directories(d);
  for (const char* d : {"Radar/Nl", "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts",
                        "Text/Forecast/Short", "Text/Forecast/Long"})
    fs::create_directories(s.data / d);

  const time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  for (int i = 0; i < kArchives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "rn%04d", i);
    char upper[16];
    std::snprintf(upper, sizeof upper, "RN%04d", i);
    if (!MakeArchive(s.pristine / (std::string(name) + ".zip"), upper, when)) return 1;
    s.names.push_back(std::string(name) + ".zip");
  }
  // A week of five-minute products, all younger than the clean-up's seven days.
  for (int i = 0; i < fullFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "old%06d.zip", i);
    std::ofstream(s.fullArchive / name) << "archive " << i;
    SetMtime(s.fullArchive / name, now - 3600 - (i % 6000) * 60);
  }

  int rc = 0;
  {
    fs::current_path(work / "run");
    frmCommBBS = new TfrmCommBBS(nullptr);
    frmCommBBS->Timer->SetEnabled(false);
    BBSmodule->TempDir = s.down.string();
    frmCommBBS->DbModule = std::make_unique<TVarnholdeDbModule>(frmCommBBS, s.data.string() + "/", "WxData");
    frmCommBBS->DbModule->VarnholdeDatabase->Close();
    // A first run makes the tables.
    Process(s, s.emptyArchive);

    const bench::Pairs p = bench::RunPairs(
        pairs, [&] { return Process(s, s.fullArchive); }, [&] { return Process(s, s.emptyArchive); });
    char what[200];
    std::snprintf(what, sizeof what,
                  "processing %d received archives: archive directory with %d files (ours) against an empty one",
                  kArchives, fullFiles);
    bench::PrintPairs(what, "empty", p);
    const bench::Spread full = bench::SpreadOf(bench::SecondsOf(p.ours));
    const bench::Spread empty = bench::SpreadOf(bench::SecondsOf(p.baseline));
    const bool met = !p.ratios.empty() && full.median < 1.5 * empty.median;
    std::printf("  target: the full case under 1.5 times the empty case (median %.2f times): %s\n",
                empty.median > 0 ? full.median / empty.median : 0.0, met ? "met" : "NOT MET");
    rc = p.failed == 0 && met ? 0 : 1;

    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  fs::remove_all(work);
  return rc;
}
