#pragma once
// Real FTP server and FTP proxy for the tests: Python scripts of this folder
// (ftp_server.py over Debian's pyftpdlib, ftp_proxy.py) run by
// /usr/bin/python3 as child processes on loopback addresses. Each object
// starts its process, waits until it listens and stops it when it goes; a
// process whose test process died ends by itself (its standard input closes).
//
// Self-contained (no test framework): the benchmarks use it too.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell_test {

// One helper script as a child process that prints "PORT <n>" once it listens.
class ScriptProcess {
 public:
  ScriptProcess() = default;
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  // Starts tests/support/<script> with the arguments; false (and Error())
  // when it did not report its port within the timeout.
  bool Start(const std::string& script, const std::vector<std::string>& args, const std::string& stderrFile);
  // Ends the process (SIGTERM, SIGKILL when it lingers) and reaps it.
  void Stop();
  bool Running() const;
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
  std::string error_;
};

struct FtpServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::string user = "tidewell";
  std::string password = "s3cret:pw@x";
  std::string home;                // logon directory below the root ("pub/wx"); "" is the root
  long throttle = 0;               // data bytes per second, 0: no limit
  std::vector<std::string> stall;  // RETR of a matching name sends stallAfter bytes, then stalls
  long stallAfter = 65536;
  std::vector<std::string> trickle;  // RETR of a matching name sends one byte every trickleEvery seconds
  double trickleEvery = 0.05;
  std::vector<std::string> failList;  // LIST whose argument matches is refused with 550
  double idleTimeout = 0;             // an idle session is closed at once with 421
  double idle421 = 0;                 // the first command after this idle time gets 421, then close
  bool ignoreCase = false;            // names and masks match without regard to case (a Windows server)
  bool oneDigitHours = false;         // listing times before 10:00 show a one-digit hour ("Dec 19  5:07")
};

// pyftpdlib serving root (an existing directory) read-only to one user.
// Masks match with shell wildcards, case-sensitively unless ignoreCase. A
// LIST of a name or mask that matches nothing gives an empty listing. Listing
// times are UTC; files older than six months show the year instead of the
// time of day.
class FtpServer {
 public:
  explicit FtpServer(const std::string& root, FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Running() const { return process_.Running(); }
  const std::string& Error() const { return process_.Error(); }
  void Stop() { process_.Stop(); }

  const std::string& Host() const { return options_.host; }
  int Port() const { return process_.Port(); }
  const std::string& User() const { return options_.user; }
  const std::string& Password() const { return options_.password; }
  const std::string& Root() const { return root_; }

  // Every command received so far, in order, PASS masked as "PASS ******".
  std::vector<std::string> Commands() const;

  // Writes a file below the root (making its directories); mtime in Unix
  // seconds when not negative. Returns the file's path.
  std::string AddFile(const std::string& relPath, const std::string& content, int64_t mtime = -1) const;
  void AddDir(const std::string& relPath) const;

 private:
  std::string root_;
  FtpServerOptions options_;
  std::string stateDir_;
  ScriptProcess process_;
};

struct HostileFtpOptions {
  std::vector<std::string> endlessList;  // LIST of a matching mask: data without a line break, without end
  std::vector<std::string> manyList;     // LIST of a matching mask: manyCount generated entry lines
  long manyCount = 1000;
  long manyRate = 0;                  // lines a second, 0: as fast as the client takes them
  std::vector<std::string> longLine;  // LIST of a matching mask: one line of longLineSize bytes, then the listing
  long longLineSize = 4 << 20;
  std::vector<std::string> cut;  // RETR of a matching name: half the file, in the steps of cutOrder
  std::string cutOrder = "150,data,close,226";
};

// A hand-written FTP server (ftp_hostile.py) that sends what a well-behaved
// server never does, serving root read-only to any user on 127.0.0.1.
class HostileFtpServer {
 public:
  explicit HostileFtpServer(const std::string& root, HostileFtpOptions options = {});
  ~HostileFtpServer();
  HostileFtpServer(const HostileFtpServer&) = delete;
  HostileFtpServer& operator=(const HostileFtpServer&) = delete;

  bool Running() const { return process_.Running(); }
  const std::string& Error() const { return process_.Error(); }
  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return process_.Port(); }
  // Every command received so far, in order, PASS masked as "PASS ******".
  std::vector<std::string> Commands() const;
  // Bytes sent on listing data connections so far, counted by the MiB.
  int64_t ListingBytesSent() const;

 private:
  std::string stateDir_;
  ScriptProcess process_;
};

// The FTP proxy: a client logs on as "user@host:port" (port 21 when left
// out); passive (PASV, EPSV) and active (PORT) data connections are relayed.
// To listen on the same port number as a server on 127.0.0.1, give another
// loopback address (the default 127.0.0.2) and that port.
class FtpProxy {
 public:
  explicit FtpProxy(const std::string& host = "127.0.0.2", int port = 0);
  ~FtpProxy();
  FtpProxy(const FtpProxy&) = delete;
  FtpProxy& operator=(const FtpProxy&) = delete;

  bool Running() const { return process_.Running(); }
  const std::string& Error() const { return process_.Error(); }
  void Stop() { process_.Stop(); }
  const std::string& Host() const { return host_; }
  int Port() const { return process_.Port(); }
  // Every command the proxy received from its clients, PASS masked.
  std::vector<std::string> Commands() const;

 private:
  std::string host_;
  std::string stateDir_;
  ScriptProcess process_;
};

}  // namespace tidewell_test
