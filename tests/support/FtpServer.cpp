#include "support/FtpServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tidewell_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

std::string MakeStateDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-ftp-XXXXXX").string();
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void RemoveDir(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// --- ScriptProcess

ScriptProcess::~ScriptProcess() { Stop(); }

bool ScriptProcess::Start(const std::string& script, const std::vector<std::string>& args,
                          const std::string& stderrFile) {
  Stop();
  error_.clear();
  port_ = 0;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }

  const std::string path = std::string(TIDEWELL_SOURCE_DIR) + "/tests/support/" + script;
  std::vector<std::string> argv = {kPython, path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // Debian's interpreter with its own packages: no Python settings of the
  // caller, and no byte code written into the source tree.
  static char noBytecode[] = "PYTHONDONTWRITEBYTECODE=1";
  std::vector<char*> cenv = {noBytecode};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PYTHON", 6) != 0) cenv.push_back(*e);
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ") + kPython + ": " + std::strerror(rc);
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  stdinFd_ = in[1];

  // Wait for "PORT <n>".
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (text.rfind("PORT ", 0) == 0) port_ = std::atoi(text.c_str() + 5);
  if (port_ <= 0) {
    Stop();
    error_ = script + " did not start: " + ReadText(stderrFile);
    return false;
  }
  return true;
}

bool ScriptProcess::Running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void ScriptProcess::Stop() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

// --- FtpServer

FtpServer::FtpServer(const std::string& root, FtpServerOptions options)
    : root_(root), options_(std::move(options)), stateDir_(MakeStateDir()) {
  std::vector<std::string> args = {
      "--root", root_,         "--host",     options_.host,     "--port", std::to_string(options_.port),
      "--user", options_.user, "--password", options_.password, "--log",  stateDir_ + "/commands.log"};
  auto add = [&](const char* flag, const std::string& value) {
    args.push_back(flag);
    args.push_back(value);
  };
  if (!options_.home.empty()) add("--home", options_.home);
  if (options_.throttle > 0) add("--throttle", std::to_string(options_.throttle));
  for (const auto& m : options_.stall) add("--stall", m);
  add("--stall-after", std::to_string(options_.stallAfter));
  for (const auto& m : options_.trickle) add("--trickle", m);
  add("--trickle-every", std::to_string(options_.trickleEvery));
  for (const auto& m : options_.failList) add("--fail-list", m);
  if (options_.idleTimeout > 0) add("--idle-timeout", std::to_string(options_.idleTimeout));
  if (options_.idle421 > 0) add("--idle-421", std::to_string(options_.idle421));
  if (options_.ignoreCase) args.push_back("--ignore-case");
  if (options_.oneDigitHours) args.push_back("--one-digit-hours");
  process_.Start("ftp_server.py", args, stateDir_ + "/stderr.txt");
}

FtpServer::~FtpServer() {
  process_.Stop();
  RemoveDir(stateDir_);
}

std::vector<std::string> FtpServer::Commands() const { return ReadLines(stateDir_ + "/commands.log"); }

std::string FtpServer::AddFile(const std::string& relPath, const std::string& content, int64_t mtime) const {
  const std::filesystem::path path = std::filesystem::path(root_) / relPath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (mtime >= 0) {
    timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  return path.string();
}

void FtpServer::AddDir(const std::string& relPath) const {
  std::filesystem::create_directories(std::filesystem::path(root_) / relPath);
}

// --- HostileFtpServer

HostileFtpServer::HostileFtpServer(const std::string& root, HostileFtpOptions options) : stateDir_(MakeStateDir()) {
  std::vector<std::string> args = {
      "--root", root, "--log", stateDir_ + "/commands.log", "--sent", stateDir_ + "/sent.txt"};
  auto add = [&](const char* flag, const std::string& value) {
    args.push_back(flag);
    args.push_back(value);
  };
  for (const auto& m : options.endlessList) add("--endless-list", m);
  for (const auto& m : options.manyList) add("--many-list", m);
  add("--many-count", std::to_string(options.manyCount));
  add("--many-rate", std::to_string(options.manyRate));
  for (const auto& m : options.longLine) add("--long-line", m);
  add("--long-line-size", std::to_string(options.longLineSize));
  for (const auto& m : options.cut) add("--cut", m);
  add("--cut-order", options.cutOrder);
  process_.Start("ftp_hostile.py", args, stateDir_ + "/stderr.txt");
}

HostileFtpServer::~HostileFtpServer() {
  process_.Stop();
  RemoveDir(stateDir_);
}

std::vector<std::string> HostileFtpServer::Commands() const { return ReadLines(stateDir_ + "/commands.log"); }

int64_t HostileFtpServer::ListingBytesSent() const {
  const std::string text = ReadText(stateDir_ + "/sent.txt");
  return text.empty() ? 0 : std::atoll(text.c_str());
}

// --- FtpProxy

FtpProxy::FtpProxy(const std::string& host, int port) : host_(host), stateDir_(MakeStateDir()) {
  process_.Start("ftp_proxy.py",
                 {"--host", host_, "--port", std::to_string(port), "--log", stateDir_ + "/commands.log"},
                 stateDir_ + "/stderr.txt");
}

FtpProxy::~FtpProxy() {
  process_.Stop();
  RemoveDir(stateDir_);
}

std::vector<std::string> FtpProxy::Commands() const { return ReadLines(stateDir_ + "/commands.log"); }

}  // namespace tidewell_test
