// Download throughput of the FTP client against the curl command, on
// loopback from the test FTP server: one large file and several hundred small
// ones, in one run. Also the peak memory of the process before and after the
// large download (it must not grow with the file's size).
//
//   build/bench/ftp_download_bench [megabytes of the large file, default 512]

#include <sys/resource.h>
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

#include "platform/app/Application.h"
#include "platform/ftp/TipwFTP.h"
#include "BenchSupport.h"
#include "support/FtpServer.h"

namespace fs = std::filesystem;
using platform::TipwFTP;

namespace {

using bench::MaxRssKb;
using bench::Seconds;
using bench::WriteData;

constexpr int kSmallFiles = 400;
constexpr int kRounds = 3;  // the best of three rounds, curl and ours alternating

bool SameContent(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return true;
}

// Runs curl with a config file (one process, one connection for all files).
bool RunCurl(const std::string& config) { return bench::RunCurl({"--config", config}); }

struct Bench {
  tidewell_test::FtpServer& server;
  fs::path work;

  std::string CurlConfig(const std::vector<std::string>& names, const fs::path& outDir) const {
    const fs::path config = work / "curl.config";
    std::ofstream out(config);
    out << "user = \"" << server.User() << ":" << server.Password() << "\"\n";
    for (const auto& n : names) {
      out << "url = \"ftp://" << server.Host() << ":" << server.Port() << "/" << n << "\"\n";
      out << "output = \"" << (outDir / n).string() << "\"\n";
    }
    return config.string();
  }

  double Curl(const std::vector<std::string>& names, const fs::path& outDir) const {
    const std::string config = CurlConfig(names, outDir);
    bool ok = false;
    const double t = Seconds([&] { ok = RunCurl(config); });
    if (!ok) std::fprintf(stderr, "curl failed\n");
    return t;
  }

  // Logon, the downloads, logoff: what curl does for the same list.
  double Ours(const std::vector<std::string>& names, const fs::path& outDir) const {
    TipwFTP ftp;
    ftp.SetRemoteHost(server.Host());
    ftp.SetRemotePort(server.Port());
    ftp.SetUser(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetPassive(true);
    return Seconds([&] {
      try {
        ftp.SetAction(platform::ftpLogon);
        ftp.SetTransferMode(platform::tmBinary);
        for (const auto& n : names) {
          ftp.SetRemoteFile(n);
          ftp.SetLocalFile((outDir / n).string());
          ftp.SetAction(platform::ftpDownload);
        }
        ftp.SetAction(platform::ftpLogoff);
      } catch (const platform::EIPWCore& e) {
        std::fprintf(stderr, "download failed: %s\n", e.Message.c_str());
      }
    });
  }
};

void Report(const char* what, double bytes, double curlSeconds, double ourSeconds) {
  const double mb = bytes / 1e6;
  std::printf("%-28s curl %8.1f MB/s (%.3f s)   ours %8.1f MB/s (%.3f s)   ratio %.2f\n", what,
              mb / curlSeconds, curlSeconds, mb / ourSeconds, ourSeconds, curlSeconds / ourSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t bigMb = argc > 1 ? std::atoll(argv[1]) : 512;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::Application::Initialize(argc, argv);

  std::string tmpl = (fs::temp_directory_path() / "tidewell-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  const fs::path served = work / "served", curlOut = work / "curl", ourOut = work / "ours";
  fs::create_directories(served);
  fs::create_directories(curlOut);
  fs::create_directories(ourOut);

  int rc = 0;
  {
    const int64_t bigSize = bigMb * 1024 * 1024;
    WriteData(served / "big.bin", bigSize, 42);
    std::vector<std::string> small;
    int64_t smallBytes = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string name = "rn" + std::to_string(1000 + i) + ".zip";
      const int64_t size = 2000 + (i * 7919) % 30000;
      WriteData(served / name, size, static_cast<uint64_t>(i) + 7);
      small.push_back(name);
      smallBytes += size;
    }

    tidewell_test::FtpServer server(served.string());
    if (!server.Running()) {
      std::fprintf(stderr, "FTP server: %s\n", server.Error().c_str());
      fs::remove_all(work);
      return 1;
    }
    Bench bench{server, work};

    // Warm up both paths (page cache, code) with the small files.
    bench.Curl(small, curlOut);
    bench.Ours(small, ourOut);
    const long rssBefore = MaxRssKb();

    double curlBig = 1e9, oursBig = 1e9, curlSmall = 1e9, oursSmall = 1e9;
    bool same = true;
    for (int round = 0; round < kRounds; ++round) {
      curlBig = std::min(curlBig, bench.Curl({"big.bin"}, curlOut));
      fs::remove(curlOut / "big.bin");
      oursBig = std::min(oursBig, bench.Ours({"big.bin"}, ourOut));
      same = same && SameContent(served / "big.bin", ourOut / "big.bin");
      fs::remove(ourOut / "big.bin");
    }
    const long rssAfter = MaxRssKb();
    for (int round = 0; round < kRounds; ++round) {
      curlSmall = std::min(curlSmall, bench.Curl(small, curlOut));
      oursSmall = std::min(oursSmall, bench.Ours(small, ourOut));
    }
    for (const auto& n : small) same = same && SameContent(served / n, ourOut / n);

    std::printf("FTP download on loopback, best of %d rounds\n", kRounds);
    Report(("large file, " + std::to_string(bigMb) + " MB").c_str(), static_cast<double>(bigSize), curlBig,
           oursBig);
    Report((std::to_string(kSmallFiles) + " small files").c_str(), static_cast<double>(smallBytes), curlSmall,
           oursSmall);
    std::printf("%-28s %.2f files/s curl, %.2f files/s ours\n", "small files", kSmallFiles / curlSmall,
                kSmallFiles / oursSmall);
    std::printf("peak memory (ru_maxrss)      %ld kB before the large downloads, %ld kB after (+%ld kB for %lld MB)\n",
                rssBefore, rssAfter, rssAfter - rssBefore, static_cast<long long>(bigMb * kRounds));
    std::printf("content                      %s\n", same ? "identical" : "DIFFERENT");
    const bool fast = curlBig / oursBig >= 0.9;
    const bool lean = rssAfter - rssBefore < 16 * 1024;
    std::printf("goal (ratio >= 0.90 on the large file, memory flat): %s\n",
                fast && lean && same ? "met" : "missed");
    std::fflush(stdout);
    rc = same ? 0 : 1;
  }
  fs::remove_all(work);
  return rc;
}
