#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tidewell_test {

namespace {
int g_counter = 0;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

Process::Process(std::vector<std::string> argv, std::string cwd, std::vector<std::pair<std::string, std::string>> env) {
  const std::string base = cwd + "/.proc-" + std::to_string(::getpid()) + "-" + std::to_string(++g_counter);
  outPath_ = base + ".out";
  errPath_ = base + ".err";

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool replaced = false;
    for (const auto& kv : env)
      if (s.rfind(kv.first + "=", 0) == 0) replaced = true;
    if (!replaced) envStrings.push_back(s);
  }
  for (const auto& kv : env) envStrings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // As from a shell: SIGPIPE at its default, though this process ignores it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

Process::~Process() {
  if (Running()) {
    Signal(SIGKILL);
    int code = 0;
    Wait(5000, code);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

void Process::Signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

bool Process::Running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

bool Process::Wait(int timeoutMs, int& exitCode) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exitCode = exitCode_;
  return exited_;
}

std::string Process::Stdout() const { return ReadAll(outPath_); }
std::string Process::Stderr() const { return ReadAll(errPath_); }

std::string ProgramPath() { return std::string(TIDEWELL_BINARY_DIR) + "/tidewell"; }

std::vector<std::pair<std::string, std::string>> HeadlessAgainst(const std::string& host, int port) {
  return {{"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"QT_QPA_PLATFORM", ""},
          {"TIDEWELL_DATA_SERVER", host},
          {"TIDEWELL_FTP_PORT", std::to_string(port)}};
}
std::string ToolPath(const std::string& name) { return std::string(TIDEWELL_BINARY_DIR) + "/tools/" + name; }

bool PrivateMountsAvailable() {
  static const bool available = [] {
    if (std::getenv("TIDEWELL_NO_PRIVATE_SHM")) return false;
    Process p({"/usr/bin/unshare", "-rm", "/bin/true"}, "/");
    int code = -1;
    return p.Wait(10000, code) && code == 0;
  }();
  return available;
}

}  // namespace tidewell_test
