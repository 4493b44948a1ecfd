#pragma once
// A child process started from a program file and an argument vector (no
// shell), with its standard input and output on pipes. What it prints is
// collected line by line, with the time each line arrived. Header-only, so
// that the benchmarks can use it too.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tidewell_test {

class ChildProcess {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Line {
    std::string text;
    TimePoint at;
  };

  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) < 0) return;
    if (::pipe2(out, O_CLOEXEC) < 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { ReadOutput(fd); });
  }

  ~ChildProcess() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
    if (reader_.joinable()) reader_.join();
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  bool WriteLine(const std::string& line) {
    const std::string data = line + "\n";
    size_t done = 0;
    while (input_ >= 0 && done < data.size()) {
      const ssize_t n = ::write(input_, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return input_ >= 0;
  }

  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> r;
    for (const auto& l : Lines()) r.push_back(l.text);
    return r;
  }

  // Waits until the child has ended (calling whileWaiting between looks);
  // false on timeout. exitCode: its exit status, or 128 + the signal.
  bool Wait(int timeoutMs, int* exitCode = nullptr, const std::function<void()>& whileWaiting = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_ && !Reap(false)) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (whileWaiting) whileWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reader_.joinable()) reader_.join();
    if (exitCode) *exitCode = exitCode_;
    return true;
  }

  void Kill(int signal) {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
  }

 private:
  bool Reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  void ReadOutput(int fd) {
    std::string partial;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      const auto at = std::chrono::steady_clock::now();
      partial.append(chunk, static_cast<size_t>(n));
      size_t eol;
      while ((eol = partial.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({partial.substr(0, eol), at});
        partial.erase(0, eol + 1);
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tidewell_test
