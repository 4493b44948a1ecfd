// The Internet library over NetworkManager. The connected state comes from
// the active connections, a dial brings a connection profile up and the
// handle that it returns is the number of NetworkManager's active connection,
// so a hang-up needs no state kept in the module (it is freed after every
// call). nmcli is run with an argument vector, never through a shell, and
// with a time limit. Without an answer from NetworkManager (no nmcli, the
// service not running, no reply in time) the module reports a LAN
// connection, so a collection logs on without dialling, and says why in the
// flags. A host whose network
// NetworkManager does not manage (left to ifupdown or systemd-networkd, a
// container) is connected by LAN when the kernel's routing table holds a
// working route: a default route or one to a network that is not local.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/InternetApi.h"

extern char** environ;

namespace {

// Results of InternetDial and InternetHangUp besides 0.
constexpr uint32_t kFailed = 1;            // NetworkManager refused or failed
constexpr uint32_t kInvalidArgument = 2;   // no entry name, one read as an option, handle 0
constexpr uint32_t kNoNetworkManager = 3;  // no nmcli, the service not running, no answer in time

constexpr int kStatusNotRunning = 8;  // nmcli: NetworkManager is not running
constexpr int kStateLimitMs = 10000;
constexpr int kUpLimitMs = 100000;  // nmcli itself waits up to 90 s for an activation
constexpr int kDownLimitMs = 30000;
constexpr size_t kOutputLimit = 1 << 20;
constexpr std::string_view kActivePath = "/org/freedesktop/NetworkManager/ActiveConnection/";

struct Answer {
  bool missing = false;   // nmcli could not be run
  bool answered = false;  // nmcli ran and ended by itself within the limit
  int status = -1;        // its exit status
  std::string output;
};

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The caller's environment in the C locale, so that the states read the same
// in every language.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(std::vector<std::string> args, int output) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output, 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaddset(&defaults, s);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own, so that a child that overruns is ended with its children.
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  args.insert(args.begin(), "nmcli");
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "nmcli", &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs nmcli with these arguments and collects its standard output.
Answer RunNmcli(std::vector<std::string> args, int limitMs) {
  Answer answer;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return answer;
  const pid_t pid = Spawn(std::move(args), out[1]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    answer.missing = true;
    return answer;
  }

  const int64_t deadline = NowMs() + limitMs;
  bool overrun = false;
  char buffer[4096];
  for (;;) {
    const int64_t left = deadline - NowMs();
    pollfd p{out[0], POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      overrun = true;
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (answer.output.size() < kOutputLimit) answer.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);

  int status = 0;
  while (!overrun) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return answer;
    if (NowMs() >= deadline) {
      overrun = true;
      break;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if (overrun) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return answer;
  }
  if (!WIFEXITED(status)) return answer;
  answer.status = WEXITSTATUS(status);
  // 126 and 127: the shell's codes for a program that could not be run.
  answer.missing = answer.status == 126 || answer.status == 127;
  answer.answered = !answer.missing;
  return answer;
}

// The fields of one line of terse output ("\:" and "\\" are escaped).
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

uint32_t KindOf(std::string_view type) {
  for (std::string_view t : {"802-3-ethernet", "ethernet", "802-11-wireless", "wifi", "infiniband", "wimax",
                             "olpc-mesh", "802-11-olpc-mesh"})
    if (type == t) return INET_CONNECTION_LAN;
  for (std::string_view t : {"gsm", "cdma", "bluetooth", "pppoe", "adsl", "ppp"})
    if (type == t) return INET_CONNECTION_MODEM;
  return 0;
}

// Flags of the kernel's routes.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;
constexpr unsigned long kRouteAnycast = 0x00100000;
constexpr unsigned long kRouteLocal = 0x80000000;

std::string ReadProcFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() >= kOutputLimit) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool Hex(const std::string& text, unsigned long& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, 16);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A route that is up and leads somewhere off the host: not through the
// loopback device, not refused.
bool UsableRoute(const std::string& device, unsigned long flags) {
  return device != "lo" && device != "*" && (flags & kRouteUp) &&
         !(flags & (kRouteReject | kRouteLocal | kRouteAnycast));
}

// /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ...,
// the addresses as the hexadecimal number of their bytes in network order.
bool HasIpv4Route() {
  const std::string table = ReadProcFile("/proc/net/route");
  for (std::string_view line : Lines(table)) {
    const std::vector<std::string> f = Words(line);
    unsigned long destination = 0, flags = 0;
    if (f.size() < 8 || !Hex(f[1], destination) || !Hex(f[3], flags) || !UsableRoute(f[0], flags)) continue;
    uint8_t first[4];
    const uint32_t raw = static_cast<uint32_t>(destination);
    std::memcpy(first, &raw, sizeof first);
    // Loopback, link-local and multicast networks do not leave the link.
    if (first[0] == 127 || (first[0] == 169 && first[1] == 254) || first[0] >= 224) continue;
    return true;
  }
  return false;
}

// /proc/net/ipv6_route: destination, its prefix length, source, its prefix
// length, next hop, metric, reference count, use, flags, device.
bool HasIpv6Route() {
  const std::string table = ReadProcFile("/proc/net/ipv6_route");
  for (std::string_view line : Lines(table)) {
    const std::vector<std::string> f = Words(line);
    unsigned long flags = 0;
    if (f.size() < 10 || f[0].size() != 32 || !Hex(f[8], flags) || !UsableRoute(f[9], flags)) continue;
    const std::string_view destination = f[0];
    // ::1, link-local (fe80::/10) and multicast (ff00::/8).
    if (destination == "00000000000000000000000000000001" || destination.starts_with("ff")) continue;
    if (destination.starts_with("fe") && std::string_view("89ab").find(destination[2]) != std::string_view::npos)
      continue;
    return true;
  }
  return false;
}

bool HasWorkingRoute() { return HasIpv4Route() || HasIpv6Route(); }

// The number of the active connection named in a text; 0 when none.
uint32_t HandleIn(std::string_view text) {
  const size_t at = text.find(kActivePath);
  if (at == std::string_view::npos) return 0;
  uint64_t n = 0;
  for (size_t i = at + kActivePath.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    if (n > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(n);
}

// The active connection of a profile, for an nmcli that did not name it.
uint32_t ActiveHandleOf(const std::string& name) {
  const Answer a =
      RunNmcli({"-t", "-e", "yes", "-f", "ACTIVE-PATH,NAME", "connection", "show", "--active"}, kStateLimitMs);
  if (!a.answered || a.status != 0) return 0;
  for (std::string_view line : Lines(a.output)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() >= 2 && f[1] == name) return HandleIn(f[0]);
  }
  return 0;
}

}  // namespace

extern "C" {

int InternetGetConnectedState(uint32_t* flags, uint32_t reserved) {
  uint32_t kinds = 0;
  const Answer a = RunNmcli({"-t", "-e", "yes", "-f", "TYPE,STATE", "connection", "show", "--active"}, kStateLimitMs);
  if (!a.answered || a.status != 0) {
    kinds = INET_CONNECTION_LAN | (a.missing ? INET_DIALER_NOT_INSTALLED : INET_DIALER_NOT_ANSWERING);
  } else {
    for (std::string_view line : Lines(a.output)) {
      const std::vector<std::string> f = Fields(line);
      if (f.size() < 2) continue;
      const uint32_t kind = KindOf(f[0]);
      if (f[1] == "activated") kinds |= kind;
      if (f[1] == "activating" && kind == INET_CONNECTION_MODEM) kinds |= INET_CONNECTION_MODEM_BUSY;
    }
    // No connection of NetworkManager's own: the network may be another's.
    if (!(kinds & (INET_CONNECTION_MODEM | INET_CONNECTION_LAN)) && HasWorkingRoute()) kinds |= INET_CONNECTION_LAN;
  }
  if (flags) *flags = kinds;
  return (kinds & (INET_CONNECTION_MODEM | INET_CONNECTION_LAN)) != 0;
}

uint32_t InternetDial(void* parentWindow, const char* entryName, uint32_t flags, uint32_t* connection,
                      uint32_t reserved) {
  if (connection) *connection = 0;
  // The name goes to nmcli as one argument; one that begins with "-" would be
  // read as an option.
  if (!entryName || !*entryName || *entryName == '-') return kInvalidArgument;
  const std::string name(entryName);
  const Answer up = RunNmcli({"connection", "up", "id", name}, kUpLimitMs);
  if (!up.answered || up.status == kStatusNotRunning) return kNoNetworkManager;
  if (up.status != 0) return kFailed;
  uint32_t handle = HandleIn(up.output);
  if (handle == 0) handle = ActiveHandleOf(name);
  if (connection) *connection = handle;
  return 0;
}

uint32_t InternetHangUp(uint32_t connection, uint32_t reserved) {
  if (connection == 0) return kInvalidArgument;
  const Answer down =
      RunNmcli({"connection", "down", "apath", std::string(kActivePath) + std::to_string(connection)}, kDownLimitMs);
  if (!down.answered || down.status == kStatusNotRunning) return kNoNetworkManager;
  return down.status == 0 ? 0 : kFailed;
}

}  // extern "C"
