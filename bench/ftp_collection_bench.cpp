// The FTP part of a collection, in this process, against the commands that
// would do the same on loopback: the collection module's logon, listing,
// listing comparison, downloads, stamping and log-off, started directly (no
// command loop, no mailboxes, no unpacking, no import; whole_collection_bench
// runs the whole program). Three cases, each in interleaved rounds:
//
//   large    one large archive (passive mode), against curl;
//   small    several hundred small archives in one collection into an empty
//            directory (active mode, as in ftp_download_bench: curl 7.88
//            waits before passive data connections on a reused connection),
//            against curl for the same files, lftp's mirror (only newer
//            files) and wget -N over a wildcard URL;
//   listing  the listing comparison of a directory of 20,000 archives that
//            are all present already (passive), against curl fetching the
//            listing, lftp's mirror with only newer files as a dry run,
//            wget -N over a wildcard URL with the local copies stamped with
//            the listed times, and the lower bound: curl's listing piped
//            into listing_compare (a compiled loop that parses the lines and
//            stats the local files).
//
// Every run is checked: the files fetched and their content, or that nothing
// was fetched (no RETR reached the server); before the listing case each
// side is shown once a local copy one minute older than listed and must
// decide to fetch exactly that one. Also the peak memory before and after
// the large downloads, and the peak growth above idle of the resident size
// and of the heap in three untimed listing runs of ours. Ours writes the
// names it will fetch to its list on disk (one fsync) before the first
// download; curl, lftp and wget write their files without an fsync. Each
// run of the large and small cases starts after a sync (untimed), so that
// no run waits for the write-back of the run before it.
//
//   build/bench/ftp_collection_bench [megabytes of the large archive, default 256] [pairs, default 3]
//   BENCH_LISTED=n sets the entries of the listing case.

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/app/Timer.h"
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

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A file that only this user can read: the peers' files hold the password.
void WritePrivate(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror(path.c_str());
  ::close(fd);
}

// A word of an lftp command in double quotes.
std::string LftpQuoted(const std::string& word) {
  std::string q = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Empties a directory, keeping it.
void Empty(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

// The commands that the server received since mark: the verbs in their
// first order with their counts ("USER, PASS, PASV 2, LIST 2"), and the
// names of the files retrieved.
struct Wire {
  std::string summary;
  std::vector<std::string> retrieved;
};

Wire WireSince(const tidewell_test::FtpServer& server, size_t& mark) {
  const std::vector<std::string> commands = server.Commands();
  Wire w;
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (size_t i = mark; i < commands.size(); ++i) {
    const std::string verb = commands[i].substr(0, commands[i].find(' '));
    if (counts[verb]++ == 0) order.push_back(verb);
    if (verb == "RETR") w.retrieved.push_back(commands[i].substr(5));
  }
  mark = commands.size();
  for (const auto& v : order)
    w.summary += (w.summary.empty() ? "" : ", ") + v + (counts[v] > 1 ? " " + std::to_string(counts[v]) : "");
  return w;
}

// lftp and wget for one case: the files of a mask in a server directory,
// into a local directory, one connection, no retries.
struct Peers {
  const tidewell_test::FtpServer& server;
  fs::path work;

  bench::Command Lftp(const std::string& name, const std::string& remoteDir, const std::string& mask,
                      const fs::path& local, bool passive, bool dryRun) const {
    const fs::path script = work / (name + ".lftp");
    WritePrivate(script, "set cmd:fail-exit yes\nset net:max-retries 1\nset ftp:passive-mode " +
                             std::string(passive ? "on" : "off") + "\nopen -u " +
                             LftpQuoted(server.User() + "," + server.Password()) + " ftp://" + server.Host() + ":" +
                             std::to_string(server.Port()) + "\nmirror --only-newer --no-perms " +
                             (dryRun ? "--dry-run " : "") + "-I '" + mask + "' " + remoteDir + " " + local.string() +
                             "\n");
    // A home of its own: no settings or bookmarks of this user.
    fs::create_directories(work / "home");
    return {{"lftp", "-f", script.string()}, {"HOME=" + (work / "home").string()}};
  }

  bench::Command Wget(const std::string& name, const std::string& remoteDir, const std::string& mask,
                      const fs::path& local, bool passive) const {
    const fs::path config = work / (name + ".wgetrc");
    WritePrivate(config, "ftp_user = " + server.User() + "\nftp_password = " + server.Password() + "\n");
    return {{"wget", "--config=" + config.string(), "-N", "-q", "--tries=1",
             passive ? "--passive-ftp" : "--no-passive-ftp", "-P", local.string(),
             "ftp://" + server.Host() + ":" + std::to_string(server.Port()) + "/" + remoteDir + "/" + mask},
            {"TZ=UTC"}};  // the server lists UTC times, which wget reads as local times
  }
};

// The names of lftp's dry run that it would fetch, from its "get" lines.
std::vector<std::string> DryRunFetches(const fs::path& out) {
  std::vector<std::string> names;
  for (const auto& l : Lines(out))
    if (l.rfind("get ", 0) == 0) names.push_back(l.substr(l.rfind('/') + 1));
  return names;
}

// What ours writes durably and the others do not.
void PrintDurability(const char* others) {
  std::printf(
      "  durability differs: ours writes the names it will fetch to its list on disk (one\n"
      "  fsync) before the first download; %s no fsync\n",
      others);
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
  const fs::path served = work / "served", down = work / "down", present = work / "present", curlOut = work / "curl",
                 run = work / "run";
  for (const auto& d : {served / "charts", served / "sat", served / "radarnl", down, present, curlOut, run})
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
  // Listed archives whose local copies are present already, in a download
  // directory of their own: same size, stamped with the listing's time (to
  // the minute). The other cases fetch into an empty one.
  const time_t listedAt = (time(nullptr) - 7200) / 60 * 60;
  for (int i = 0; i < listed; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rn%05d.zip", i);
    for (const fs::path& p : {served / "radarnl" / name, present / name}) {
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
          ::sync();  // no run waits for the write-back of the one before
          bench::Run r = Collect({"BBS GET pp0000.zip"});
          r.ok = r.ok && bench::SameContent(big, down / "pp0000.zip");
          return r;
        },
        [&] {
          fs::remove(curlOut / "pp0000.zip");
          ::sync();
          bench::Run r = Curl(bigConfig);
          r.ok = r.ok && bench::SameContent(big, curlOut / "pp0000.zip");
          return r;
        });
    const long rssAfter = bench::MaxRssKb();
    fs::remove(down / "pp0000.zip");
    fs::remove(curlOut / "pp0000.zip");

    const Peers peers{server, work};
    size_t mark = server.Commands().size();
    // Peers that are not installed give no ratio.
    for (const char* tool : {"lftp", "wget"})
      if (!bench::OnPath(tool)) std::fprintf(stderr, "%s is not installed (scripts/setup installs it)\n", tool);

    // Several hundred small archives in one collection, into an empty
    // directory on every side.
    std::vector<std::pair<std::string, fs::path>> smallFiles;
    for (const auto& n : smallNames) smallFiles.emplace_back("sat/" + n, curlOut / n);
    const fs::path smallConfig = config("small.config", smallFiles);
    const auto fetchedAll = [&](const fs::path& dir) {
      for (const auto& n : smallNames)
        if (!bench::SameContent(served / "sat" / n, dir / n)) return false;
      return true;
    };
    // Each archive once on the wire; the directory holds exactly the
    // archives unless it is ours.
    std::map<std::string, std::string> smallWire;  // of the first run of each side
    const auto fetchedOnly = [&](const std::string& side, const fs::path& dir) {
      const Wire w = WireSince(server, mark);
      if (smallWire[side].empty()) smallWire[side] = w.summary;
      size_t files = 0;
      for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
      return fetchedAll(dir) && (side == "ours" || files == smallNames.size()) &&
             w.retrieved.size() == smallNames.size() &&
             std::set<std::string>(w.retrieved.begin(), w.retrieved.end()).size() == smallNames.size();
    };
    const auto smallRun = [&](const std::string& side, const fs::path& dir, const std::function<bench::Run()>& fetch) {
      return [&, side, dir, fetch] {
        if (side == "ours") {
          for (const auto& n : smallNames) fs::remove(dir / n);
        } else {
          Empty(dir);
        }
        WireSince(server, mark);
        ::sync();
        bench::Run r = fetch();
        r.ok = r.ok && fetchedOnly(side, dir);
        return r;
      };
    };
    const fs::path lftpOut = work / "lftp", wgetOut = work / "wget";
    fs::create_directories(lftpOut);
    fs::create_directories(wgetOut);
    const bench::Command lftpSmall = peers.Lftp("small", "sat", "ei*.zip", lftpOut, false, false);
    const bench::Command wgetSmall = peers.Wget("small", "sat", "ei*.zip", wgetOut, false);
    BBSmodule->PassiveMode = false;
    const auto command = [](const bench::Command& c) {
      return [c] { return bench::Timed([&] { return bench::RunPipeline({c}); }); };
    };
    const std::vector<bench::Pairs> few = bench::RunRounds(
        pairs,
        smallRun("ours", down,
                 [&] {
                   bench::Run r = Collect({"BBS GET ei*.zip"});
                   r.ok = r.ok && frmCommBBS->ReceivedFiles->Count() == kSmallFiles;
                   return r;
                 }),
        {smallRun("curl", curlOut, [&] { return Curl(smallConfig); }), smallRun("lftp", lftpOut, command(lftpSmall)),
         smallRun("wget", wgetOut, command(wgetSmall))});

    // The listing comparison: every entry present, nothing to fetch. Each
    // side compares with the same download directory.
    BBSmodule->PassiveMode = true;
    BBSmodule->TempDir = present.string();
    const fs::path listing = work / "listing.txt", decided = work / "decided.txt";
    const fs::path listConfig = config("list.config", {{"radarnl/", listing}});
    const fs::path pipeConfig = config("pipe.config", {{"radarnl/", "-"}});
    const bench::Command lftpDry = peers.Lftp("list", "radarnl", "rn*.zip", present, true, true);
    const bench::Command wgetList = peers.Wget("list", "radarnl", "rn*.zip", present, true);
    const bench::Command loop{{LISTING_COMPARE, present.string()}, {}};
    // Each side's timed run, then (untimed) its decision: whether it did
    // its work and the names it fetched or would fetch.
    using Decision = std::function<bool(const Wire&, std::vector<std::string>&)>;
    struct Side {
      Side(std::string n, std::function<bench::Run()> r, Decision d)
          : name(std::move(n)), run(std::move(r)), decision(std::move(d)) {}
      std::string name;
      std::function<bench::Run()> run;
      Decision decision;
      std::string wire;
      bool shown = false;  // it fetched exactly the changed copy when shown one
    };
    const auto timed = [](const std::vector<bench::Command>& pipeline, const fs::path& out) {
      return [=] { return bench::Timed([&] { return bench::RunPipeline(pipeline, out.string()); }); };
    };
    const auto onTheWire = [](const Wire& w, std::vector<std::string>& names) {
      names = w.retrieved;
      return true;
    };
    std::vector<Side> sides{
        {"ours", [&] { return Collect({"BBS GET rn*.zip"}); },
         [&](const Wire&, std::vector<std::string>& names) {
           names = frmCommBBS->ReceivedFiles->Items();
           return true;
         }},
        {"curl", [&] { return Curl(listConfig); },
         [&](const Wire&, std::vector<std::string>&) { return Lines(listing).size() == static_cast<size_t>(listed); }},
        {"curl+loop", timed({bench::CurlCommand({"--config", pipeConfig.string()}), loop}, decided),
         [&](const Wire&, std::vector<std::string>& names) {
           names = Lines(decided);
           const std::string summary = names.empty() ? "" : names.back();
           if (!names.empty()) names.pop_back();
           return summary == "listed " + std::to_string(listed) + ", to fetch " + std::to_string(names.size());
         }},
        {"lftp", timed({lftpDry}, decided),
         [&](const Wire&, std::vector<std::string>& names) {
           names = DryRunFetches(decided);
           return true;
         }},
        {"wget", timed({wgetList}, ""), onTheWire},
    };
    // Shown a local copy one minute older than listed, each side fetches it
    // (or would); curl only lists.
    const std::string changed = "rn00000.zip";
    for (Side& side : sides) {
      SetMtime(present / changed, listedAt - 60);
      WireSince(server, mark);
      std::vector<std::string> names;
      const bool ran = side.run().ok;
      side.shown = ran && side.decision(WireSince(server, mark), names) &&
                   (side.name == "curl" || names == std::vector<std::string>{changed});
      fs::copy_file(served / "radarnl" / changed, present / changed, fs::copy_options::overwrite_existing);
      SetMtime(present / changed, listedAt);
    }
    const auto timedSide = [&](Side& side) {
      return [&] {
        WireSince(server, mark);
        bench::Run r = side.run();
        const Wire w = WireSince(server, mark);
        std::vector<std::string> names;
        const bool done = side.decision(w, names);
        if (side.wire.empty()) side.wire = w.summary;
        r.ok = r.ok && done && side.shown && names.empty() && w.retrieved.empty();
        return r;
      };
    };
    std::vector<std::function<bench::Run()>> listBaselines;
    for (size_t i = 1; i < sides.size(); ++i) listBaselines.push_back(timedSide(sides[i]));
    const std::vector<bench::Pairs> list = bench::RunRounds(pairs, timedSide(sides[0]), listBaselines);
    // The memory of ours: untimed runs, each from a trimmed heap; the peak
    // resident size above idle, and the heap in use sampled every
    // millisecond at its peak above idle.
    std::vector<double> residentGrowth, heapGrowth;  // kB
    for (int i = 0; i < 3; ++i) {
      malloc_trim(0);
      const bool reset = bench::ResetPeakRss();
      const long idle = bench::StatusKb("VmRSS");
      const size_t heapIdle = bench::HeapInUse();
      size_t heapPeak = heapIdle;
      platform::TTimer sampler(1);
      sampler.OnTimer = [&](platform::TObject*) { heapPeak = std::max(heapPeak, bench::HeapInUse()); };
      sampler.SetEnabled(true);
      const bool ok = Collect({"BBS GET rn*.zip"}).ok;
      sampler.SetEnabled(false);
      const long peak = bench::StatusKb("VmHWM");
      if (ok && reset && idle >= 0 && peak >= 0) residentGrowth.push_back(static_cast<double>(peak - idle));
      if (ok) heapGrowth.push_back(static_cast<double>(heapPeak - heapIdle) / 1024);
    }

    std::printf("collection module in this process on loopback against other commands for the same files\n");
    std::printf(
        "(logon, listing, comparison, downloads, stamping, log-off; no command loop, mailboxes,\n"
        " unpacking or import; every run's files checked)\n");
    bench::PrintPairs("large archive, " + std::to_string(bigMb) + " MB, passive mode", "curl", large);
    PrintDurability("curl writes");
    std::printf("\n");
    const std::string smallWhat = std::to_string(kSmallFiles) + " small archives, " +
                                  std::to_string(smallBytes / 1000) +
                                  " kB, one collection into an empty directory, active mode";
    bench::PrintPairs(smallWhat + " (curl: the same files)", "curl", few[0]);
    bench::PrintPairs(smallWhat + " (lftp: mirror --only-newer --no-perms)", "lftp", few[1]);
    bench::PrintPairs(smallWhat + " (wget -N, a wildcard URL)", "wget", few[2]);
    PrintDurability("curl, lftp and wget write");
    std::printf("  on the wire, the first run of each:\n");
    for (const char* side : {"ours", "curl", "lftp", "wget"})
      std::printf("    %-9s %s\n", side, smallWire[side].c_str());
    std::printf("\n");
    const std::string listWhat = "listing of " + std::to_string(listed) + " entries, all present, passive mode";
    const char* const listHow[] = {
        " (curl: the listing only)",
        " (lower bound: curl's listing piped into a compiled loop that parses it and stats the local files)",
        " (lftp: mirror --only-newer --no-perms --dry-run)",
        " (wget -N, a wildcard URL, local copies stamped as listed)"};
    for (size_t i = 0; i < list.size(); ++i) bench::PrintPairs(listWhat + listHow[i], sides[i + 1].name, list[i]);
    std::printf("  nothing is fetched, and no side writes anything durable (wget writes and removes its .listing)\n");
    const auto growth = [](const char* what, const std::vector<double>& kb) {
      if (kb.empty()) {
        std::printf("  %s: not measured\n", what);
        return;
      }
      const bench::Spread g = bench::SpreadOf(kb);
      std::printf("  %s +%.0f / +%.0f / +%.0f kB above idle (min/median/max of %zu untimed runs)\n", what, g.min,
                  g.median, g.max, kb.size());
    };
    growth("memory of ours: peak resident size", residentGrowth);
    growth("memory of ours: peak heap in use (sampled each ms)", heapGrowth);
    std::printf("  a local copy one minute older than listed, shown to each side once, is fetched by it:");
    for (const Side& side : sides)
      if (side.name != "curl") std::printf(" %s %s", side.name.c_str(), side.shown ? "yes" : "NO");
    std::printf("\n  on the wire, the first timed run of each:\n");
    for (const Side& side : sides) std::printf("    %-9s %s\n", side.name.c_str(), side.wire.c_str());
    std::printf("\n");
    std::printf("peak memory              %ld kB before the large downloads, %ld kB after (+%ld kB for %lld MB)\n",
                rssBefore, rssAfter, rssAfter - rssBefore,
                static_cast<long long>(bigMb) * static_cast<long long>(large.ours.size()));
    std::fflush(stdout);
    rc = large.failed == 0 && few[0].failed == 0 && list[0].failed == 0 ? 0 : 1;

    frmCommBBS->CloseRequested = true;
    frmCommBBS->Close();
    delete frmCommBBS;
  }
  platform::TThread::ShutdownAll();
  return rc;
}
