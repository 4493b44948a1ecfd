#pragma once
// What the benchmarks share: timing, peak memory, incompressible data, and
// the curl command as the baseline.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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

// Runs the curl command (silent, classic passive mode) with the arguments.
inline bool RunCurl(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("--silent"),
                            const_cast<char*>("--show-error"), const_cast<char*>("--disable-epsv")};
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
  std::vector<double> ratios;
  int unhealthy = 0;  // pairs whose baseline run failed or stalled
  int failed = 0;     // pairs whose own run failed
};

// A baseline run is unhealthy when it failed or took more than three times
// the median of the baseline's successful runs; such a pair gives no ratio.
inline Pairs RunPairs(int count, const std::function<Run()>& ours, const std::function<Run()>& baseline) {
  Pairs p;
  count = std::max(count, 3);
  for (int i = 0; i < count; ++i) {
    // Alternate which side runs first, so neither always finds warm caches.
    if (i % 2 == 0) {
      p.baseline.push_back(baseline());
      p.ours.push_back(ours());
    } else {
      p.ours.push_back(ours());
      p.baseline.push_back(baseline());
    }
  }
  std::vector<double> ok;
  for (const Run& r : p.baseline)
    if (r.ok) ok.push_back(r.seconds);
  std::sort(ok.begin(), ok.end());
  const double median = ok.empty() ? 0 : ok[ok.size() / 2];
  for (int i = 0; i < count; ++i) {
    const Run& b = p.baseline[static_cast<size_t>(i)];
    const Run& o = p.ours[static_cast<size_t>(i)];
    if (!o.ok) {
      ++p.failed;
    } else if (!b.ok || b.seconds > 3 * median || b.seconds <= 0 || o.seconds <= 0) {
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

// Prints the seconds of both sides and the ratio as min/median/max; with no
// healthy pair, no ratio at all.
inline void PrintPairs(const std::string& what, const std::string& baselineName, const Pairs& p) {
  const Spread o = SpreadOf(SecondsOf(p.ours)), b = SpreadOf(SecondsOf(p.baseline));
  std::printf("%s\n", what.c_str());
  std::printf("  ours      %8.3f / %8.3f / %8.3f s (min/median/max of %zu)\n", o.min, o.median, o.max,
              SecondsOf(p.ours).size());
  std::printf("  %-9s %8.3f / %8.3f / %8.3f s (min/median/max of %zu)\n", baselineName.c_str(), b.min, b.median,
              b.max, SecondsOf(p.baseline).size());
  if (p.failed) std::printf("  %d of our runs failed\n", p.failed);
  if (p.unhealthy) std::printf("  %d pair(s) without ratio: the baseline run failed or stalled\n", p.unhealthy);
  if (p.ratios.empty()) {
    std::printf("  ratio: none (no healthy pair)\n");
    return;
  }
  const Spread r = SpreadOf(p.ratios);
  std::printf("  ratio %s/ours %.2f / %.2f / %.2f (min/median/max of %zu pairs)\n", baselineName.c_str(), r.min,
              r.median, r.max, p.ratios.size());
}

}  // namespace bench
