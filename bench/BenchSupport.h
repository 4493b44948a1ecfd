#pragma once
// What the benchmarks share: timing, peak memory, incompressible data, a
// scratch directory, commands and pipelines such as the curl command as
// baselines, and interleaved pairs of runs against one or more baselines.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A field in kB of /proc/self/status ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Starts a new peak of the resident set (VmHWM) at the present size; false
// when the system does not allow it.
inline bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Bytes of the heap in use, in every arena and in mapped blocks.
inline size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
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

// One command of a pipeline: its arguments (the first names the program,
// looked up on PATH) and variables set in its environment ("NAME=value").
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Runs the commands as a pipeline, each one's standard output into the next
// one's standard input; the last one's output goes to the file out (standard
// output when empty). True when every command exited with 0.
inline bool RunPipeline(const std::vector<Command>& stages, const std::string& out = "") {
  std::vector<pid_t> pids;
  bool ok = true;
  int input = -1;  // the read end of the pipe from the previous command
  for (size_t i = 0; i < stages.size() && ok; ++i) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = stages[i].env;
    for (char** e = ::environ; *e; ++e) {
      const std::string var = *e;
      const std::string name = var.substr(0, var.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }))
        env.push_back(var);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : stages[i].argv) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int next[2] = {-1, -1};
    int output = -1;
    if (i + 1 < stages.size()) {
      ok = ::pipe2(next, O_CLOEXEC) == 0;
      output = next[1];
    } else if (!out.empty()) {
      output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ok = output >= 0;
    }
    const pid_t pid = ok ? fork() : -1;
    if (pid == 0) {
      if (input >= 0) ::dup2(input, 0);
      if (output >= 0) ::dup2(output, 1);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ok = ok && pid > 0;
    if (pid > 0) pids.push_back(pid);
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    input = next[0];
  }
  if (input >= 0) ::close(input);
  for (const pid_t pid : pids) {
    int status = 0;
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// The arguments of the curl command (silent, classic passive mode) with
// these after them.
inline Command CurlCommand(const std::vector<std::string>& args) {
  Command c{{"curl", "--silent", "--show-error", "--disable-epsv"}, {}};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  return c;
}

// Runs the curl command with the arguments.
inline bool RunCurl(const std::vector<std::string>& args) { return RunPipeline({CurlCommand(args)}); }

// Whether PATH holds an executable of that name.
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t from = 0; from <= dirs.size();) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string dir = dirs.substr(from, to - from);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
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

// Runs count rounds (at least three) of our run and one run of each
// baseline, alternating whether ours goes first or last; each baseline gets
// its own pairs with our run of the same round. A pair whose baseline run is
// unhealthy gives no ratio and is made up for by another round, up to count
// extra rounds; a pair whose own run failed gives no ratio either (that is a
// result, not made up for).
inline std::vector<Pairs> RunRounds(int count, const std::function<Run()>& ours,
                                    const std::vector<std::function<Run()>>& baselines) {
  std::vector<Pairs> all(baselines.size());
  count = std::max(count, 3);
  const auto missing = [&] {
    for (const Pairs& p : all) {
      int healthy = 0;
      for (const Run& b : p.baseline) healthy += !Stalled(b, p.baseline);
      if (healthy < count) return true;
    }
    return false;
  };
  for (int i = 0; i < 2 * count && (i < count || missing()); ++i) {
    // Alternate which side runs first, so neither always finds warm caches.
    if (i % 2 == 1) {
      const Run o = ours();
      for (Pairs& p : all) p.ours.push_back(o);
    }
    for (size_t k = 0; k < baselines.size(); ++k) all[k].baseline.push_back(baselines[k]());
    if (i % 2 == 0) {
      const Run o = ours();
      for (Pairs& p : all) p.ours.push_back(o);
    }
  }
  for (Pairs& p : all) {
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
  }
  return all;
}

// Interleaved pairs of our run and the baseline's run of the same work.
inline Pairs RunPairs(int count, const std::function<Run()>& ours, const std::function<Run()>& baseline) {
  return RunRounds(count, ours, {baseline}).front();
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
