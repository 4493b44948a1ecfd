// The presentation side of Tidewell's mailbox link, for tests, the demo and
// hand use: sends command lines through "Mailbox-PresToComm" and prints every
// status line that arrives through "Mailbox-CommToPres".

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/Exceptions.h"
#include "platform/kernel/NamedObjects.h"
#include "shell/mail.h"

namespace {

// Plays one end of a two-way mailbox link made of two shared-memory slots, each guarded by a
// mutex. main parses the options and either looks at the single-instance guard or enters a loop
// that, on each pass, takes at most one status line, writes at most one command, checks the time
// limit and then waits briefly for standard input. Commands wait in a queue until the other side
// has emptied the slot. The loop ends on an awaited text, the close marker, the time limit, a
// signal or failed output, and the exit status tells these apart.
constexpr const char* kUsage =
    "usage: tidewell-peer [--send LINE]... [--until TEXT]... [--until-close]\n"
    "                     [--timeout SECONDS] [--name-prefix PREFIX]\n"
    "       tidewell-peer --check-free [--name-prefix PREFIX]\n"
    "\n"
    "Writes each --send LINE, then each line read from standard input, into\n"
    "Mailbox-PresToComm, one at a time whenever the slot is empty, and prints\n"
    "every status line from Mailbox-CommToPres on standard output. When the\n"
    "close marker arrives it prints \"-- close marker --\" and stops.\n"
    "\n"
    "  --until TEXT       stop after a status line that contains TEXT\n"
    "  --until-close      stop when the close marker arrives (the default when\n"
    "                     no --until is given)\n"
    "  --timeout SECONDS  give up after this time\n"
    "  --name-prefix P    prefix of the object names (tests keep apart this way)\n"
    "  --check-free       send and read nothing: only tell whether a copy of\n"
    "                     Tidewell runs (holds its single-instance guard)\n"
    "\n"
    "Exit status: 0 stopped for the asked reason (--check-free: no copy runs),\n"
    "1 timeout, 2 failure (bad usage, objects not opened, output failed, link\n"
    "closed before an --until text arrived, interrupted), 3 a copy runs\n"
    "(--check-free).\n";

constexpr const char* kCloseLine = "-- close marker --";
// Serves as the wait for input and as the plain sleep, so it bounds both how often an idle loop
// turns and how late a new status line is noticed.
constexpr int kStepMs = 10;

// These values are documented in the usage text and scripts can rely on them; change both
// together.
constexpr int kExitDone = 0;
constexpr int kExitTimeout = 1;
constexpr int kExitFailure = 2;
constexpr int kExitCopyRuns = 3;

// The handler does no more than set this flag, which is all a signal handler can do portably. Run
// looks at it at the start of each pass.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
  std::deque<std::string> send;
  std::vector<std::string> until;
  bool untilClose = false;
  // Negative means no limit. Zero is accepted and still allows one full pass before the timeout is
  // reported.
  double timeout = -1;
  bool checkFree = false;
};

// Returns false for an unknown option and also for one that lacks its value, which falls through
// to the last branch. The name prefix takes effect right here, so parsing has to come before any
// shared object is opened.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--send" && hasValue) {
      o.send.push_back(argv[++i]);
    } else if (a == "--until" && hasValue) {
      o.until.push_back(argv[++i]);
    } else if (a == "--until-close") {
      o.untilClose = true;
    } else if (a == "--timeout" && hasValue) {
      char* end = nullptr;
      o.timeout = std::strtod(argv[++i], &end);
      // Text left over after the number, as in "5s", is refused, and so is a negative time.
      if (!end || *end || o.timeout < 0) return false;
    } else if (a == "--name-prefix" && hasValue) {
      platform::SetObjectNamePrefix(argv[++i]);
    } else if (a == "--check-free") {
      o.checkFree = true;
    } else {
      return false;
    }
  }
  // Checking the guard goes with no other option but the name prefix. Without any --until the
  // close marker becomes the normal end; with one, it counts as a failure unless --until-close is
  // given too.
  if (o.checkFree) return o.send.empty() && o.until.empty() && !o.untilClose && o.timeout < 0;
  if (o.until.empty()) o.untilClose = true;
  return true;
}

// The guard's first byte is set while a copy of Tidewell (or the modem
// program) holds it; looking at it claims nothing.
int CheckFree() {
  const std::string name = "Reedmoor";
  int error = 0;
  std::unique_ptr<platform::SharedBlock> guard = platform::SharedBlock::Open(name, name.size() + 1, error);
  void* view = guard ? guard->Map(error) : nullptr;
  // A null view covers both a block that could not be opened and one that could not be mapped.
  if (!view) {
    std::fprintf(stderr, "tidewell-peer: the guard %s cannot be opened: %s\n", name.c_str(), std::strerror(error));
    return kExitFailure;
  }
  // Another process may change this byte at any moment, hence the atomic load. It is read once,
  // and the view is unmapped before the answer is acted on.
  const bool taken = std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(view)).load() != 0;
  guard->Unmap(view);
  if (!taken) return kExitDone;
  std::fprintf(stderr, "tidewell-peer: a copy of Tidewell runs here (its guard %s is taken)\n", name.c_str());
  return kExitCopyRuns;
}

// One slot with its mutex; given up for good once the close marker is seen.
struct Link {
  std::unique_ptr<TSharedMem> mem;
  std::unique_ptr<TMutex> mutex;
  uint8_t buffer[MailboxSlot::Size] = {};

  // The mutex is found by the slot's name with "Semaphore" added, as in
  // "Mailbox-CommToPresSemaphore"; both sides must build it the same way.
  Link(const std::string& name)
      : mem(std::make_unique<TSharedMem>(name, MailboxSlot::Size)),
        mutex(std::make_unique<TMutex>(name + "Semaphore")) {}
  // Gives the raw shared bytes. Touch them only while a Hold on this link's mutex is alive.
  uint8_t* Slot() { return static_cast<uint8_t*>(mem->View); }
};

// Holds a link's mutex; an abandoned one is taken over.
struct Hold {
  // Waits without a limit. The destructor releases the mutex however the block is left, so keep
  // these blocks short.
  explicit Hold(TMutex& m) : mutex(m) { mutex.Wait(-1); }
  ~Hold() { mutex.Release(); }
  TMutex& mutex;
};

// Flushes after every line, so a program reading through a pipe sees it at once. A reader that has
// gone away shows up here as false.
bool PrintLine(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF &&
         std::fflush(stdout) == 0;
}

// Splits what standard input delivered into lines; a line is sent without
// its line ending, and an empty line not at all (it would never show).
class InputLines {
 public:
  bool Open() const { return open_; }
  // Call it only after poll has reported something, since the read would otherwise block the whole
  // loop. One call may deliver several lines or a part of one: "ab\r\ncd" queues "ab" and keeps
  // "cd" for later.
  void Read(std::deque<std::string>& out) {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      // At the end of input, or on a real error, a last line without a newline is still queued. An
      // interrupted read leaves the input open for another try.
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open_ = false;
        Push(partial_, out);
        partial_.clear();
      }
      return;
    }
    partial_.append(chunk, static_cast<size_t>(n));
    size_t eol;
    while ((eol = partial_.find('\n')) != std::string::npos) {
      Push(partial_.substr(0, eol), out);
      partial_.erase(0, eol + 1);
    }
  }

 private:
  static void Push(std::string line, std::deque<std::string>& out) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
  }
  bool open_ = true;
  std::string partial_;
};

int Run(Options& o) {
  std::unique_ptr<Link> in = std::make_unique<Link>("Mailbox-CommToPres");
  std::unique_ptr<Link> out = std::make_unique<Link>("Mailbox-PresToComm");
  // The --send lines go in first, so they leave before anything read from standard input. Empty
  // ones are dropped here, as InputLines does for its own.
  std::deque<std::string> pending;
  for (auto& line : o.send)
    if (!line.empty()) pending.push_back(line);
  InputLines input;
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
    if (g_stop) return kExitFailure;
    if (in) {
      bool closed = false;
      std::string text;
      bool got = false;
      {
        // The slot is only inspected and emptied under the mutex. Printing waits until the block
        // has ended, so a slow reader of standard output cannot hold up the other side.
        Hold hold(*in->mutex);
        const uint8_t state = MailboxSlot::State(in->Slot());
        if (state == MailboxSlot::Closed) {
          closed = true;
        } else if (state != MailboxSlot::Empty) {
          text = MailboxSlot::Take(in->Slot(), in->buffer);
          got = true;
        }
      }
      if (closed) {
        in.reset();
        if (!PrintLine(kCloseLine)) return kExitFailure;
        if (o.untilClose) return kExitDone;
        std::fprintf(stderr, "tidewell-peer: the link closed before the awaited text arrived\n");
        return kExitFailure;
      }
      if (got) {
        if (!PrintLine(text)) return kExitFailure;
        // The line has been printed already, so the awaited text also appears in the output. One
        // match among the given texts is enough.
        for (const auto& t : o.until)
          if (text.find(t) != std::string::npos) return kExitDone;
      }
    }
    if (out && !pending.empty()) {
      bool closed = false;
      {
        Hold hold(*out->mutex);
        const uint8_t state = MailboxSlot::State(out->Slot());
        if (state == MailboxSlot::Closed) {
          closed = true;
        } else if (state == MailboxSlot::Empty) {
          // Written only into an empty slot; otherwise the line stays at the front of the queue
          // and is tried again on the next pass, which keeps the order.
          MailboxSlot::Write(out->Slot(), pending.front(), out->buffer);
          pending.pop_front();
        }
      }
      if (closed) {
        // A closed command slot stays closed until Tidewell starts again.
        out.reset();
        std::fprintf(stderr, "tidewell-peer: the command slot is closed; %zu line(s) not sent\n", pending.size());
        pending.clear();
      }
    }
    // Checked after the exchange, so a status line that arrives on the last pass still counts. The
    // steady clock is not moved by changes to the system time.
    if (o.timeout >= 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.timeout) {
      std::fprintf(stderr, "tidewell-peer: timeout\n");
      return kExitTimeout;
    }
    if (input.Open()) {
      // Returns early when input arrives. After the end of input poll would report at once each
      // time and the loop would spin, so the other branch sleeps instead.
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, kStepMs) > 0) input.Read(pending);
    } else {
      ::usleep(kStepMs * 1000);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kExitFailure;
  }
  // Without this a closed output pipe would kill the process; now the write fails and PrintLine
  // reports it.
  std::signal(SIGPIPE, SIG_IGN);
  // The flags stay zero, so a signal breaks off the poll in Run and the next pass sees g_stop.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  if (options.checkFree) return CheckFree();
  try {
    return Run(options);
  } catch (const std::string&) {
    // The message has been shown on standard error.
  } catch (const platform::EAbort&) {
    std::fprintf(stderr, "tidewell-peer: a mailbox mutex cannot be opened\n");
  }
  return kExitFailure;
}
