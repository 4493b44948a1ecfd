#pragma once
// What the benchmarks share: timing, peak memory, incompressible data, a
// scratch directory, the curl command as the
// baseline, and interleaved pairs of runs against a baseline.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Pseudo-random content that no layer can compress or shortcut.
inline void WriteData(const std::filesystem::path& path, int64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = seed | 1;
  for (int64_t left = size; left > 0;) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

// Whether two files hold the same bytes.
inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return true;
}

// A fresh directory below the temporary directory, removed with its content
// when the object goes.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool Made() const { return !path.empty(); }
};

// A curl config file that fetches each (remote path, local file) pair over
// one connection, logged on as user:password.
inline void WriteCurlConfig(const std::filesystem::path& config, const std::string& host, int port,
                            const std::string& user, const std::string& password,
                            const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
  std::ofstream out(config);
  out << "user = \"" << user << ":" << password << "\"\n";
  for (const auto& [remote, local] : files) {
    out << "url = \"ftp://" << host << ":" << port << "/" << remote << "\"\n";
    out << "output = \"" << local.string() << "\"\n";
  }
}

// Runs the curl command (silent, classic passive mode) with the arguments.
inline bool RunCurl(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("--silent"), const_cast<char*>("--show-error"),
                            const_cast<char*>("--disable-epsv")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One timed run of a piece of work: its seconds and whether it did the work.
struct Run {
  double seconds = 0;
  bool ok = false;
};

// Times work that reports its own success.
inline Run Timed(const std::function<bool()>& work) {
  Run run;
  run.seconds = Seconds([&] { run.ok = work(); });
  return run;
}

// Interleaved pairs of our run and the baseline's run of the same work. A
// ratio is baseline seconds / our seconds: above 1 means ours is faster.
struct Pairs {
  std::vector<Run> ours, baseline;
  std::vector<bool> stalled;  // per pair: the baseline run failed or stalled
  std::vector<double> ratios;
  int unhealthy = 0;  // pairs whose baseline run failed or stalled
  int failed = 0;     // pairs whose own run failed
};

// Whether a baseline run is unhealthy: it failed, or took more than three
// times the fastest successful baseline run.
inline bool Stalled(const Run& run, const std::vector<Run>& all) {
  double fastest = 0;
  for (const Run& r : all)
    if (r.ok && r.seconds > 0 && (fastest == 0 || r.seconds < fastest)) fastest = r.seconds;
  return !run.ok || run.seconds <= 0 || run.seconds > 3 * fastest;
}

// Runs count pairs (at least three), alternating which side goes first. A
// pair whose baseline run is unhealthy gives no ratio and is made up for by
// another pair, up to count extra pairs; a pair whose own run failed gives
// no ratio either (that is a result, not made up for).
inline Pairs RunPairs(int count, const std::function<Run()>& ours, const std::function<Run()>& baseline) {
  Pairs p;
  count = std::max(count, 3);
  const auto healthyBaselines = [&] {
    int n = 0;
    for (const Run& b : p.baseline) n += !Stalled(b, p.baseline);
    return n;
  };
  for (int i = 0; i < 2 * count && (i < count || healthyBaselines() < count); ++i) {
    // Alternate which side runs first, so neither always finds warm caches.
    if (i % 2 == 0) {
      p.baseline.push_back(baseline());
      p.ours.push_back(ours());
    } else {
      p.ours.push_back(ours());
      p.baseline.push_back(baseline());
    }
  }
  for (size_t i = 0; i < p.ours.size(); ++i) {
    const Run& b = p.baseline[i];
    const Run& o = p.ours[i];
    p.stalled.push_back(Stalled(b, p.baseline));
    if (!o.ok || o.seconds <= 0) {
      ++p.failed;
    } else if (p.stalled.back()) {
      ++p.unhealthy;
    } else {
      p.ratios.push_back(b.seconds / o.seconds);
    }
  }
  return p;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

inline std::vector<double> SecondsOf(const std::vector<Run>& runs) {
  std::vector<double> v;
  for (const Run& r : runs)
    if (r.ok) v.push_back(r.seconds);
  return v;
}

// A ratio with two decimals, or two significant digits when it is small.
inline std::string RatioText(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, r >= 0.1 ? "%.2f" : "%.2g", r);
  return buf;
}

// Prints each pair, the seconds of both sides and the ratio as
// min/median/max; with no healthy pair, no ratio at all.
inline void PrintPairs(const std::string& what, const std::string& baselineName, const Pairs& p) {
  std::vector<Run> healthy;
  for (size_t i = 0; i < p.baseline.size(); ++i)
    if (i >= p.stalled.size() || !p.stalled[i]) healthy.push_back(p.baseline[i]);
  const Spread o = SpreadOf(SecondsOf(p.ours)), b = SpreadOf(SecondsOf(healthy));
  std::printf("%s\n", what.c_str());
  for (size_t i = 0; i < p.ours.size() && i < p.baseline.size(); ++i) {
    const bool stalled = i < p.stalled.size() && p.stalled[i];
    std::printf("  pair %zu: ours %.3f s%s, %s %.3f s%s\n", i + 1, p.ours[i].seconds, p.ours[i].ok ? "" : " (failed)",
                baselineName.c_str(), p.baseline[i].seconds,
                !p.baseline[i].ok ? " (failed)"
                : stalled         ? " (stalled)"
                                  : "");
  }
  std::printf("  ours      %8.3f / %8.3f / %8.3f s (min/median/max of %zu)\n", o.min, o.median, o.max,
              SecondsOf(p.ours).size());
  std::printf("  %-9s %8.3f / %8.3f / %8.3f s (min/median/max of %zu healthy)\n", baselineName.c_str(), b.min, b.median,
              b.max, SecondsOf(healthy).size());
  if (p.failed) std::printf("  %d of our runs failed\n", p.failed);
  if (p.unhealthy) std::printf("  %d pair(s) without ratio: the baseline run failed or stalled\n", p.unhealthy);
  if (p.ratios.empty()) {
    std::printf("  ratio: none (no healthy pair)\n");
    std::fflush(stdout);
    return;
  }
  const Spread r = SpreadOf(p.ratios);
  std::printf("  ratio %s/ours %s / %s / %s (min/median/max of %zu pairs)\n", baselineName.c_str(),
              RatioText(r.min).c_str(), RatioText(r.median).c_str(), RatioText(r.max).c_str(), p.ratios.size());
  std::fflush(stdout);
}

}  // namespace bench
