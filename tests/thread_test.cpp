// The worker thread helper: a thread that ends, the side that waits for it,
// and the end of the program, with the thread held up where they meet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using platform::TThread;

namespace {

// What the held-up thread saw: whether the object was freed before the
// other side was woken.
std::atomic<bool> g_gone{false};
std::atomic<bool> g_goneAtWakeUp{false};
std::atomic<int> g_stage{0};  // 1: held up, 2: let go

void Hold(TThread::Point point, TThread::Point at) {
  if (point != at) return;
  g_stage = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g_goneAtWakeUp = g_gone.load();
  g_stage = 2;
}

class Worker : public TThread {
 public:
  // sleeps: Execute sleeps in short steps until told to stop; otherwise it
  // returns at once.
  Worker(bool freeOnTerminate, bool sleeps) : sleeps_(sleeps) { FreeOnTerminate = freeOnTerminate; }
  ~Worker() override { g_gone = true; }

 protected:
  void Execute() override {
    while (sleeps_ && SleepFor(20)) {
    }
  }

 private:
  bool sleeps_;
};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gone = false;
    g_goneAtWakeUp = false;
    g_stage = 0;
  }
  void TearDown() override { TThread::Pause = nullptr; }
};

TEST_F(Threads, TerminateWakesTheThreadBeforeItCanFreeItself) {
  TThread::Pause = [](TThread*, TThread::Point p) { Hold(p, TThread::Point::Terminated); };
  auto* worker = new Worker(true, true);
  worker->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  worker->Terminate();
  ASSERT_TRUE(tidewell_test::RunUntil([] { return g_gone.load(); }, 5000));
  EXPECT_FALSE(g_goneAtWakeUp) << "the thread was freed before Terminate woke it";
}

TEST_F(Threads, WaitForReturnsOnlyOnceTheThreadHasWokenIt) {
  TThread::Pause = [](TThread*, TThread::Point p) { Hold(p, TThread::Point::Finished); };
  auto* worker = new Worker(false, false);
  worker->Start();
  ASSERT_TRUE(tidewell_test::RunUntil([] { return g_stage.load() >= 1; }, 5000));
  worker->WaitFor();
  delete worker;
  ASSERT_TRUE(tidewell_test::RunUntil([] { return g_stage.load() == 2; }, 5000));
  EXPECT_FALSE(g_goneAtWakeUp) << "WaitFor returned before the thread had woken it";
}

// A call that a thread registers while the program ends is dropped, and the
// end does not wait for it. The end cannot be undone, so the test runs again
// in a process of its own.
const char* const kShutdownChild = "TIDEWELL_TEST_SHUTDOWN_CHILD";
std::atomic<bool> g_callRan{false};
std::atomic<int> g_callResult{-1};

class Caller : public TThread {
 public:
  Caller() { FreeOnTerminate = true; }

 protected:
  void Execute() override {
    g_callResult = Synchronize([] { g_callRan = true; }) ? 1 : 0;
  }
};

TEST_F(Threads, CallRegisteredWhileTheProgramEndsIsDroppedAtOnce) {
  if (!std::getenv(kShutdownChild)) {
    tidewell_test::TempDir dir;
    tidewell_test::Process child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=Threads.CallRegisteredWhileTheProgramEndsIsDroppedAtOnce"},
                                 dir.Path(), {{kShutdownChild, "1"}});
    int code = -1;
    ASSERT_TRUE(child.Wait(60000, code));
    EXPECT_EQ(code, 0) << child.Stdout() << child.Stderr();
    return;
  }
  TThread::Pause = [](TThread*, TThread::Point p) { Hold(p, TThread::Point::Registering); };
  (new Caller)->Start();
  ASSERT_TRUE(tidewell_test::RunUntil([] { return g_stage.load() == 1; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  TThread::ShutdownAll();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2)) << "the end waited for a call that nobody would run";
  EXPECT_EQ(g_callResult.load(), 0) << "the call was not refused";
  platform::Application::ProcessMessages();
  EXPECT_FALSE(g_callRan) << "a call ran after the end";
}

}  // namespace
