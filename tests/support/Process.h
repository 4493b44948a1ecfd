#pragma once
// A child process started by a test: its own current directory and
// environment additions, standard output and error captured in files.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tidewell_test {

class Process {
 public:
  // argv[0] is the program's path.
  Process(std::vector<std::string> argv, std::string cwd, std::vector<std::pair<std::string, std::string>> env = {});
  ~Process();  // kills the process when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end; false on time-out. exitCode is the exit status, or
  // 128 + signal when the process was killed.
  bool Wait(int timeoutMs, int& exitCode);
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::string outPath_, errPath_;
};

// The built program and tools.
std::string ProgramPath();
std::string ToolPath(const std::string& name);
// The environment of the program run without a display against the data
// server at host:port.
std::vector<std::pair<std::string, std::string>> HeadlessAgainst(const std::string& host, int port);

// Whether "unshare -rm" can give a command a mount namespace of its own here
// (it cannot in a chroot, where no user namespace can be made; nor with
// TIDEWELL_NO_PRIVATE_SHM set, which behaves as such a machine).
bool PrivateMountsAvailable();

}  // namespace tidewell_test
