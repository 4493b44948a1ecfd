// The mailbox link with the real peer process: lines per second and the delay
// from write to take in each direction, against the designed pace of two
// lines a second; and the cost of one Poll step against a raw 300-byte copy
// out of shared memory.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Application.h"
#include "platform/app/StringList.h"
#include "platform/kernel/NamedObjects.h"
#include "shell/mail.h"
#include "support/ChildProcess.h"

using Clock = std::chrono::steady_clock;
using tidewell_test::ChildProcess;

namespace {

constexpr int kLines = 10;
constexpr int kLatencySamples = 8;
constexpr double kDesignPace = 2.0;  // lines a second per direction
constexpr int kPollSteps = 20000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Rate(const std::vector<Clock::time_point>& at) {
  if (at.size() < 2) return 0;
  return (at.size() - 1) / std::chrono::duration<double>(at.back() - at.front()).count();
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& each = {}) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    platform::Application::ProcessMessages();
    if (each) each();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

bool NamesFree() {
  const std::string prefix = platform::ObjectNamePrefix();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return false;
  return true;
}

// Nanoseconds per call of fn, over n calls.
template <typename Fn>
double NsPerCall(int n, Fn fn) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) fn(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  platform::Application::Initialize(argc, argv);
  platform::SetObjectNamePrefix("tidewell-bench-" + std::to_string(::getpid()) + "-");
  const std::string peerPath = std::string(TIDEWELL_BINARY_DIR) + "/tools/tidewell-peer";

  platform::TStringList commands, outQueue;
  std::vector<Clock::time_point> taken;
  commands.OnChange = [&](platform::TStringList::Change c, int) {
    if (c == platform::TStringList::Change::Added) taken.push_back(Clock::now());
  };
  auto* reader = new TMailbox("Mailbox-PresToComm", 1000, &commands, "Read");
  auto* writer = new TMailbox("Mailbox-CommToPres", 100, &outQueue, "Write");
  ChildProcess peer(peerPath, {"--name-prefix", platform::ObjectNamePrefix(), "--timeout", "120"});
  if (!peer.Started()) {
    std::fprintf(stderr, "cannot start %s\n", peerPath.c_str());
    return 1;
  }

  // Both directions at once, every line queued at the start.
  std::vector<Clock::time_point> placed;
  for (int i = 0; i < kLines; ++i) {
    peer.WriteLine("command " + std::to_string(i));
    writer->Post("status " + std::to_string(i));
  }
  int lastDelivered = -1;
  const bool done = RunUntil([&] { return commands.Count() == kLines && peer.Lines().size() == size_t{kLines}; }, 30000,
                             [&] {
                               // A line counts as written once the step has placed it.
                               const int n = writer->DeliveredCount;
                               if (writer->Pending && n != lastDelivered) {
                                 placed.push_back(Clock::now());
                                 lastDelivered = n;
                               }
                             });
  if (!done) {
    std::fprintf(stderr, "link stalled: %d commands, %zu status lines\n", commands.Count(), peer.Lines().size());
    return 1;
  }
  std::vector<Clock::time_point> arrived;
  std::vector<double> outDelays;
  const auto lines = peer.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    arrived.push_back(lines[i].at);
    if (i < placed.size()) outDelays.push_back(Ms(lines[i].at - placed[i]));
  }
  const double outRate = Rate(arrived), inRate = Rate(taken);

  // Peer to Tidewell, one line at a time at a random moment: the delay from
  // the peer's write (it writes within 10 ms of getting the line, the slot
  // being empty) to Tidewell's take.
  std::mt19937 random(7);
  std::vector<double> inDelays;
  for (int i = 0; i < kLatencySamples; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 500));
    const size_t before = taken.size();
    const auto sent = Clock::now();
    peer.WriteLine("probe " + std::to_string(i));
    if (!RunUntil([&] { return taken.size() > before; }, 5000)) return 1;
    inDelays.push_back(Ms(taken.back() - sent));
  }

  reader->Terminate();
  writer->Terminate();
  peer.Kill(SIGTERM);
  peer.Wait(5000);

  // One Poll step, against the raw copy of a slot out of shared memory.
  platform::TStringList q;
  auto* stepper = new TMailbox("Bench-Slot", 1000, &q, "Read");
  double takeNs = 0, idleNs = 0, lockNs = 0, copyNs = 0;
  {
    TSharedMem slotMem("Bench-Slot", MailboxSlot::Size);
    TMutex slotMutex("Bench-SlotSemaphore");
    auto* slot = static_cast<uint8_t*>(slotMem.View);
    uint8_t buffer[MailboxSlot::Size];
    const std::string message = "BBS GET " + std::string(100, 'x');
    for (int i = 0; i < kPollSteps; ++i) {
      MailboxSlot::Write(slot, message, buffer);
      if (q.Count() >= 500) q.Clear();
      const auto t = Clock::now();
      stepper->Poll();
      takeNs += std::chrono::duration<double, std::nano>(Clock::now() - t).count();
    }
    takeNs /= kPollSteps;
    idleNs = NsPerCall(kPollSteps, [&](int) { stepper->Poll(); });
    lockNs = NsPerCall(kPollSteps, [&](int) {
      slotMutex.Wait(-1);
      slotMutex.Release();
    });
    volatile uint8_t sink = 0;
    copyNs = NsPerCall(kPollSteps, [&](int i) {
      slot[0] = static_cast<uint8_t>('A' + i % 20);
      std::memcpy(buffer, slot, MailboxSlot::Size);
      slot[0] = 0;
      sink = sink + buffer[1];
    });
  }
  stepper->Terminate();
  RunUntil(NamesFree, 5000);

  std::printf("mailbox link, %d lines each way with the real peer process\n", kLines);
  std::printf("  Tidewell -> peer: %.2f lines/s (%.2fx the designed %.0f lines/s), median delay write->take %.1f ms\n",
              outRate, outRate / kDesignPace, kDesignPace, Median(outDelays));
  std::printf("  peer -> Tidewell: %.2f lines/s (%.2fx the designed %.0f lines/s), median delay write->take %.1f ms"
              " (%d lines at random moments)\n",
              inRate, inRate / kDesignPace, kDesignPace, Median(inDelays), kLatencySamples);
  std::printf("one Poll step, %d steps\n", kPollSteps);
  std::printf("  reader takes a message: %.0f ns (%.1fx a raw 300-byte shm copy of %.0f ns)\n", takeNs,
              takeNs / copyNs, copyNs);
  std::printf("  reader on an empty slot: %.0f ns (%.1fx the raw copy); mutex wait+release alone: %.0f ns\n", idleNs,
              idleNs / copyNs, lockNs);
  return 0;
}
