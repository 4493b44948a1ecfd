// Download throughput of the FTP client against the curl command, on
// loopback from the test FTP server: one large file (passive mode), and
// several hundred small ones over one connection (active mode: the curl
// command of Debian 12, 7.88, often waits a second before opening a passive
// data connection on a connection it reuses, so a passive run of curl
// measures that wait and not the FTP work). Each is measured in interleaved
// pairs (our run, curl's run of the same files in the same mode); the ratio
// is curl's seconds over ours. Also the peak memory of the process before
// and after the large downloads (it must not grow with the file's size).
//
//   build/bench/ftp_download_bench [megabytes of the large file, default 512] [pairs, default 3]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "platform/app/Application.h"
#include "platform/ftp/TipwFTP.h"
#include "support/FtpServer.h"

namespace fs = std::filesystem;
using platform::TipwFTP;

namespace {

constexpr int kSmallFiles = 400;

void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

struct Bench {
  tidewell_test::FtpServer& server;
  fs::path served, work;

  bool AllSame(const std::vector<std::string>& names, const fs::path& outDir) const {
    for (const auto& n : names)
      if (!bench::SameContent(served / n, outDir / n)) return false;
    return true;
  }

  // One curl process, one connection for all files.
  bench::Run Curl(const std::vector<std::string>& names, const fs::path& outDir, bool passive) const {
    Empty(outDir);
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& n : names) files.emplace_back(n, outDir / n);
    const fs::path config = work / "curl.config";
    bench::WriteCurlConfig(config, server.Host(), server.Port(), server.User(), server.Password(), files);
    std::vector<std::string> args{"--config", config.string()};
    if (!passive) args.insert(args.end(), {"--ftp-port", "-"});
    bench::Run run = bench::Timed([&] { return bench::RunCurl(args); });
    run.ok = run.ok && AllSame(names, outDir);
    return run;
  }

  // Logon, the downloads, logoff: what curl does for the same list.
  bench::Run Ours(const std::vector<std::string>& names, const fs::path& outDir, bool passive) const {
    Empty(outDir);
    TipwFTP ftp;
    ftp.SetRemoteHost(server.Host());
    ftp.SetRemotePort(server.Port());
    ftp.SetUser(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetPassive(passive);
    bench::Run run = bench::Timed([&] {
      try {
        ftp.SetAction(platform::ftpLogon);
        ftp.SetTransferMode(platform::tmBinary);
        for (const auto& n : names) {
          ftp.SetRemoteFile(n);
          ftp.SetLocalFile((outDir / n).string());
          ftp.SetAction(platform::ftpDownload);
        }
        ftp.SetAction(platform::ftpLogoff);
        return true;
      } catch (const platform::EIPWCore& e) {
        std::fprintf(stderr, "download failed: %s\n", e.Message.c_str());
        return false;
      }
    });
    run.ok = run.ok && AllSame(names, outDir);
    return run;
  }
};

double MedianRate(double megabytes, const bench::Pairs& p) {
  const double s = bench::SpreadOf(bench::SecondsOf(p.ours)).median;
  return s > 0 ? megabytes / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t bigMb = argc > 1 ? std::atoll(argv[1]) : 512;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (bigMb <= 0 || pairs <= 0) {
    std::fprintf(stderr, "usage: ftp_download_bench [megabytes of the large file] [pairs]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);

  bench::Scratch scratch;
  if (!scratch.Made()) return 1;
  const fs::path served = scratch.path / "served", curlOut = scratch.path / "curl", ourOut = scratch.path / "ours";
  fs::create_directories(served);

  const int64_t bigSize = bigMb * 1024 * 1024;
  bench::WriteData(served / "big.bin", bigSize, 42);
  std::vector<std::string> small;
  int64_t smallBytes = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::string name = "rn" + std::to_string(1000 + i) + ".zip";
    const int64_t size = 2000 + (i * 7919) % 30000;
    bench::WriteData(served / name, size, static_cast<uint64_t>(i) + 7);
    small.push_back(name);
    smallBytes += size;
  }

  tidewell_test::FtpServer server(served.string());
  if (!server.Running()) {
    std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
    return 1;
  }
  Bench b{server, served, scratch.path};

  // Warm up both paths (page cache, code) with the small files.
  b.Curl(small, curlOut, false);
  b.Ours(small, ourOut, false);

  const long rssBefore = bench::MaxRssKb();
  const bench::Pairs big = bench::RunPairs(
      pairs, [&] { return b.Ours({"big.bin"}, ourOut, true); }, [&] { return b.Curl({"big.bin"}, curlOut, true); });
  const long rssAfter = bench::MaxRssKb();
  Empty(ourOut);
  Empty(curlOut);
  const bench::Pairs few = bench::RunPairs(
      pairs, [&] { return b.Ours(small, ourOut, false); }, [&] { return b.Curl(small, curlOut, false); });

  std::printf("FTP download on loopback, our FTP client against curl (content checked after every run)\n");
  bench::PrintPairs("large file, " + std::to_string(bigMb) + " MB, passive mode", "curl", big);
  bench::PrintPairs(std::to_string(kSmallFiles) + " small files, " + std::to_string(smallBytes / 1000) +
                        " kB, one connection, active mode",
                    "curl", few);
  std::printf("median throughput            large %.1f MB/s, small %.1f files/s\n",
              MedianRate(static_cast<double>(bigSize) / 1e6, big), MedianRate(kSmallFiles, few));
  std::printf("peak memory (ru_maxrss)      %ld kB before the large downloads, %ld kB after (+%ld kB for %lld MB)\n",
              rssBefore, rssAfter, rssAfter - rssBefore,
              static_cast<long long>(bigMb) * static_cast<long long>(big.ours.size()));
  const bool ok = big.failed == 0 && few.failed == 0;
  const bool fast = !big.ratios.empty() && bench::SpreadOf(big.ratios).median >= 0.9;
  const bool lean = rssAfter - rssBefore < 16 * 1024;
  std::printf("goal (median ratio >= 0.90 on the large file, memory flat): %s\n",
              fast && lean && ok ? "met" : "missed");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
