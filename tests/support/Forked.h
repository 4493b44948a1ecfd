#pragma once
// A forked child running a function, for tests that need a second process on
// the named objects; the two sides signal each other through pipes. The child
// inherits the object name prefix and should touch only the named objects.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace tidewell_test {

class Forked {
 public:
  explicit Forked(const std::function<int(Forked&)>& body) {
    int down[2], up[2];
    if (::pipe(down) < 0 || ::pipe(up) < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      int rc = 99;
      try {
        rc = body(*this);
      } catch (...) {
      }
      ::_exit(rc);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  ~Forked() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
  }
  void Tell() {
    const char c = '.';
    if (::write(out_, &c, 1) != 1) return;
  }
  // Waits for the other side's Tell; false when it ended or the time is up.
  bool Hear(int timeoutMs = 10000) {
    pollfd p{in_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, timeoutMs) > 0 && ::read(in_, &c, 1) == 1;
  }
  // Exit status, 128 + signal, or -1 when it had to be killed after the time.
  int Join(int timeoutMs = 10000) {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      ::usleep(2000);
    }
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  void Kill(int signal) { ::kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int code_ = -1;
};

}  // namespace tidewell_test
