// The mailbox link, in interleaved pairs against a plain loop that does what
// the design asks and no more:
//
// - The link with the real peer process (tools/tidewell-peer): lines moved
//   each way at once, Tidewell's two mailboxes (threads handing a poll step
//   to the window thread every 500 ms) against a plain loop in this process
//   that polls the same two slots under the same named mutexes every 500 ms
//   (take a waiting command; write the next status line into an empty slot).
//   Both are bound by the designed pace of one line per poll, two a second;
//   the ratio shows what the mailboxes lose on the way. The delay from the
//   peer's write to the take, for lines written at random moments, is shown
//   beside it (by design 0 to 500 ms, about 250 ms on average).
// - One poll step: the reader taking a 300-byte message out of the slot into
//   its queue, and a look at an empty slot, against the plain form of the
//   same step (lock the named mutex, copy the slot, clear it, unlock).
//
//   build/bench/mailbox_bench [pairs, default 3]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "platform/app/Application.h"
#include "platform/app/StringList.h"
#include "platform/kernel/NamedObjects.h"
#include "shell/mail.h"
#include "support/ChildProcess.h"

using Clock = std::chrono::steady_clock;
using tidewell_test::ChildProcess;

namespace {

constexpr int kLines = 10;  // each way, per run
constexpr int kProbes = 6;  // lines at random moments, per run
constexpr int kPollMs = 500;
constexpr int kSteps = 200000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool RunUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& each) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    each();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// One side of the link as a run: it is handed the lines to send, polls, and
// tells which commands it has taken (with the time of each take).
struct Side {
  virtual ~Side() = default;
  virtual void Send(const std::string& line) = 0;
  virtual void Step() = 0;  // gives the side a chance to work
  virtual std::vector<Clock::time_point> Taken() const = 0;
};

// Tidewell's mailboxes; their threads hand the poll to this (window) thread.
struct Mailboxes : Side {
  platform::TStringList commands, outQueue;
  std::vector<Clock::time_point> taken;
  TMailbox* reader;
  TMailbox* writer;
  Mailboxes() {
    commands.OnChange = [this](platform::TStringList::Change c, int) {
      if (c == platform::TStringList::Change::Added) taken.push_back(Clock::now());
    };
    reader = new TMailbox("Mailbox-PresToComm", 1000, &commands, "Read");
    writer = new TMailbox("Mailbox-CommToPres", 100, &outQueue, "Write");
  }
  ~Mailboxes() override {
    // The threads free themselves once told to stop.
    reader->Terminate();
    writer->Terminate();
    for (int i = 0; i < 3 * kPollMs / 10; ++i) {
      platform::Application::ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Send(const std::string& line) override { writer->Post(line); }
  void Step() override { platform::Application::ProcessMessages(); }
  std::vector<Clock::time_point> Taken() const override { return taken; }
};

// The plain loop: both slots polled every 500 ms under their mutexes.
struct PlainLoop : Side {
  TSharedMem inMem{"Mailbox-PresToComm", MailboxSlot::Size};
  TMutex inMutex{"Mailbox-PresToCommSemaphore"};
  TSharedMem outMem{"Mailbox-CommToPres", MailboxSlot::Size};
  TMutex outMutex{"Mailbox-CommToPresSemaphore"};
  std::vector<std::string> pending;
  std::vector<Clock::time_point> taken;
  Clock::time_point next = Clock::now();
  uint8_t buffer[MailboxSlot::Size] = {};

  void Send(const std::string& line) override { pending.push_back(line); }
  void Step() override {
    if (Clock::now() < next) return;
    next += std::chrono::milliseconds(kPollMs);
    auto* in = static_cast<uint8_t*>(inMem.View);
    inMutex.Wait(-1);
    if (MailboxSlot::State(in) != MailboxSlot::Empty) {
      MailboxSlot::Take(in, buffer);
      taken.push_back(Clock::now());
    }
    inMutex.Release();
    auto* out = static_cast<uint8_t*>(outMem.View);
    outMutex.Wait(-1);
    if (!pending.empty() && MailboxSlot::State(out) == MailboxSlot::Empty) {
      MailboxSlot::Write(out, pending.front(), buffer);
      pending.erase(pending.begin());
    }
    outMutex.Release();
  }
  std::vector<Clock::time_point> Taken() const override { return taken; }
};

struct LinkBench {
  LinkBench(std::string peer, std::string names) : peerPath(std::move(peer)), prefix(std::move(names)) {}
  std::string peerPath, prefix;
  int runs = 0;
  std::mt19937 random{7};
  std::vector<double> delays[2];  // per side: write-to-take delays of the probes, ms

  // kLines each way at once, then the probes; the run's seconds are those of
  // the lines at once, from the first write to the last line taken.
  bench::Run Link(bool plain) {
    platform::SetObjectNamePrefix(prefix + std::to_string(++runs) + "-");
    std::unique_ptr<Side> side;
    if (plain)
      side = std::make_unique<PlainLoop>();
    else
      side = std::make_unique<Mailboxes>();
    ChildProcess peer(peerPath, {"--name-prefix", platform::ObjectNamePrefix(), "--timeout", "120"});
    bench::Run run;
    if (!peer.Started()) return run;
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) {
      peer.WriteLine("command " + std::to_string(i));
      side->Send("status " + std::to_string(i));
    }
    const auto step = [&] { side->Step(); };
    const bool moved = RunUntil(
        [&] { return side->Taken().size() == size_t{kLines} && peer.Lines().size() == size_t{kLines}; }, 30000, step);
    if (!moved) return run;
    const auto lines = peer.Lines();
    for (int i = 0; i < kLines; ++i)
      if (lines[static_cast<size_t>(i)].text != "status " + std::to_string(i)) return run;
    run.seconds = std::chrono::duration<double>(std::max(side->Taken().back(), lines.back().at) - start).count();
    // Peer to this side, one line at a random moment: from the write (the
    // peer writes within 10 ms, the slot being empty) to the take.
    for (int i = 0; i < kProbes; ++i) {
      const auto wait = Clock::now() + std::chrono::milliseconds(random() % kPollMs);
      RunUntil([&] { return Clock::now() >= wait; }, kPollMs, step);
      const size_t before = side->Taken().size();
      const auto sent = Clock::now();
      peer.WriteLine("probe " + std::to_string(i));
      if (!RunUntil([&] { return side->Taken().size() > before; }, 5000, step)) return run;
      delays[plain].push_back(Ms(side->Taken().back() - sent));
    }
    peer.Kill(SIGTERM);
    peer.Wait(5000);
    run.ok = true;
    return run;
  }
};

// kSteps poll steps on a slot, each timed alone; with a message waiting
// before each step (written untimed) when full.
template <typename StepFn>
bench::Run Steps(uint8_t* slot, bool full, StepFn step) {
  uint8_t buffer[MailboxSlot::Size];
  const std::string message = "BBS GET " + std::string(100, 'x');
  double seconds = 0;
  for (int i = 0; i < kSteps; ++i) {
    if (full) MailboxSlot::Write(slot, message, buffer);
    const auto t = Clock::now();
    step();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
  }
  return {seconds, MailboxSlot::State(slot) == MailboxSlot::Empty};
}

double NsPerStep(const bench::Pairs& p, bool ours) {
  return bench::SpreadOf(bench::SecondsOf(ours ? p.ours : p.baseline)).median * 1e9 / kSteps;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (pairs <= 0) {
    std::fprintf(stderr, "usage: mailbox_bench [pairs]\n");
    return 2;
  }
  platform::Application::Initialize(argc, argv);
  const std::string prefix = "tidewell-bench-" + std::to_string(::getpid()) + "-";
  LinkBench link(std::string(TIDEWELL_BINARY_DIR) + "/tools/tidewell-peer", prefix);
  const bench::Pairs linkPairs = bench::RunPairs(
      pairs, [&] { return link.Link(false); }, [&] { return link.Link(true); });

  // One poll step on a slot of its own.
  platform::SetObjectNamePrefix(prefix + "step-");
  platform::TStringList queue;
  auto* stepper = new TMailbox("Bench-Slot", 1000, &queue, "Read");
  bench::Pairs take, idle;
  {
    TSharedMem slotMem("Bench-Slot", MailboxSlot::Size);
    TMutex slotMutex("Bench-SlotSemaphore");
    auto* slot = static_cast<uint8_t*>(slotMem.View);
    uint8_t buffer[MailboxSlot::Size];
    volatile uint8_t sink = 0;
    const auto poll = [&] {
      if (queue.Count() >= 500) queue.Clear();
      stepper->Poll();
    };
    const auto plainTake = [&] {
      slotMutex.Wait(-1);
      std::memcpy(buffer, slot, MailboxSlot::Size);
      std::memset(slot + 1, 0, MailboxSlot::Size - 1);
      std::atomic_ref<uint8_t>(slot[0]).store(MailboxSlot::Empty, std::memory_order_release);
      slotMutex.Release();
      sink = sink + buffer[1];
    };
    const auto plainLook = [&] {
      slotMutex.Wait(-1);
      sink = sink + MailboxSlot::State(slot);
      slotMutex.Release();
    };
    take = bench::RunPairs(
        pairs, [&] { return Steps(slot, true, poll); }, [&] { return Steps(slot, true, plainTake); });
    idle = bench::RunPairs(
        pairs, [&] { return Steps(slot, false, poll); }, [&] { return Steps(slot, false, plainLook); });
  }
  stepper->Terminate();
  for (int i = 0; i < 3 * kPollMs / 10; ++i) {
    platform::Application::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::printf("mailbox link with the real peer process, against a plain loop polling the same slots every %d ms\n",
              kPollMs);
  bench::PrintPairs(std::to_string(kLines) + " lines each way at once (the design moves two a second each way)",
                    "plain", linkPairs);
  const auto median = [](const std::vector<double>& v) { return bench::SpreadOf(v).median; };
  std::printf(
      "  peer -> this side, %zu lines at random moments: median delay write->take %.0f ms ours, %.0f ms plain\n",
      link.delays[0].size(), median(link.delays[0]), median(link.delays[1]));
  std::printf("one poll step, %d steps per run, each timed alone\n", kSteps);
  bench::PrintPairs("reader takes a 300-byte message (plain: mutex, copy, clear)", "plain", take);
  std::printf("  per step: %.0f ns ours, %.0f ns plain (medians)\n", NsPerStep(take, true), NsPerStep(take, false));
  bench::PrintPairs("reader looks at an empty slot (plain: mutex, read the state byte)", "plain", idle);
  std::printf("  per step: %.0f ns ours, %.0f ns plain (medians)\n", NsPerStep(idle, true), NsPerStep(idle, false));
  std::fflush(stdout);
  return linkPairs.failed == 0 && take.failed == 0 && idle.failed == 0 ? 0 : 1;
}
