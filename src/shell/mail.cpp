#include "shell/mail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/db/StoredText.h"
#include "platform/files/Clock.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"

using platform::KernelObject;

namespace {

// The thread's pause between two exchange steps.
constexpr std::chrono::milliseconds kPollPeriod{500};
// How long Close waits for the peer to take the next line: 20 steps of 100 ms.
constexpr int kCloseWaitPolls = 20;
constexpr std::chrono::milliseconds kCloseWaitStep{100};

KernelObject* Object(void* handle) { return static_cast<KernelObject*>(handle); }

std::string CreateError(const std::string& name, int code) {
  return "Error creating shared memory " + name + " (" + std::to_string(code) + ")";
}

// The longest the window thread waits for a slot's mutex. A peer holds it
// only to copy one slot; one that keeps it longer must not stop the window
// thread, so a step that cannot take it in time is skipped.
constexpr int kMutexWaitMs = 50;

}  // namespace

// Holds a mailbox's mutex for one step or queue operation when it can be
// taken within kMutexWaitMs; a mutex that a dead peer abandoned is taken over.
// Only a mutex that was taken is released.
class MailboxHold {
 public:
  enum class Use { Slot, Queue };
  MailboxHold(TMailbox& box, Use use) : mutex_(box.Mutex.get()) {
    platform::RequireWindowThread(use == Use::Slot ? "TMailbox::Poll" : "A mailbox queue operation");
    // Queue operations touch only Tidewell's own list and go on without the
    // mutex. While the peer holds it they only try for it, so that a walk
    // over the queue does not wait once per line.
    const int wait = use == Use::Queue && box.peerHolds_ ? 0 : kMutexWaitMs;
    held_ = mutex_->Acquire(wait);
    box.peerHolds_ = !held_;
  }
  ~MailboxHold() {
    if (held_) mutex_->Release();
  }
  MailboxHold(const MailboxHold&) = delete;
  MailboxHold& operator=(const MailboxHold&) = delete;
  bool Held() const { return held_; }

 private:
  TMutex* mutex_;
  bool held_ = false;
};

namespace MailboxSlot {

uint8_t State(const uint8_t* slot) { return std::atomic_ref<const uint8_t>(slot[0]).load(std::memory_order_acquire); }

void Write(uint8_t* slot, const std::string& text, uint8_t* buffer) {
  std::memset(buffer, 0, Size);
  std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), MaxText));
  std::memcpy(slot + 1, buffer + 1, Size - 1);
  std::atomic_ref<uint8_t>(slot[0]).store(buffer[0], std::memory_order_release);
}

std::string Take(uint8_t* slot, uint8_t* buffer) {
  std::memcpy(buffer, slot, Size);
  std::memset(slot + 1, 0, Size - 1);
  std::atomic_ref<uint8_t>(slot[0]).store(Empty, std::memory_order_release);
  const char* text = reinterpret_cast<const char*>(buffer);
  return std::string(text, ::strnlen(text, MaxText));
}

}  // namespace MailboxSlot

THandledObject::~THandledObject() { delete Object(Handle); }

bool THandledObject::Wait(int timeoutMs) {
  return Handle && Object(Handle)->Wait(timeoutMs) == KernelObject::WaitResult::Signalled;
}

bool THandledObject::Release() { return Handle && Object(Handle)->Release(); }

TMutex::TMutex(const std::string& name) {
  int error = 0;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(name, error);
  if (!mutex) throw platform::EAbort();
  Handle = mutex.release();
}

TMutex::~TMutex() = default;

bool TMutex::Acquire(int timeoutMs) {
  if (!Handle) return false;
  const KernelObject::WaitResult r = Object(Handle)->Wait(timeoutMs);
  return r == KernelObject::WaitResult::Signalled || r == KernelObject::WaitResult::Abandoned;
}

TSharedMem::TSharedMem(const std::string& name, int size) {
  int error = EINVAL;
  std::unique_ptr<platform::SharedBlock> block;
  if (size > 0) block = platform::SharedBlock::Open(name, static_cast<size_t>(size), error);
  if (!block) ShowAndThrow(CreateError(name, error));
  Handle = block.release();
  // On failure the base closes the handle.
  View = static_cast<platform::SharedBlock*>(Object(Handle))->Map(error);
  if (!View) ShowAndThrow(CreateError(name, error));
}

TSharedMem::~TSharedMem() {
  if (View) static_cast<platform::SharedBlock*>(Object(Handle))->Unmap(View);
  View = nullptr;
}

void ShowAndThrow(const std::string& text) {
  platform::ShowMessage(text);
  throw text;
}

TOnlyMe::TOnlyMe(const std::string& name)
    : SharedMem(std::make_unique<TSharedMem>(name, static_cast<int>(name.size()) + 1)) {
  auto* view = static_cast<uint8_t*>(SharedMem->View);
  // Test and claim in one step, so that of two copies started at once only
  // one finds the guard free.
  uint8_t expected = 0;
  const uint8_t claim = name.empty() ? 0 : static_cast<uint8_t>(name[0]);
  IsFirst = std::atomic_ref<uint8_t>(view[0]).compare_exchange_strong(expected, claim);
  if (IsFirst) {
    std::memcpy(view + 1, name.c_str() + std::min<size_t>(1, name.size()), name.size());
    return;
  }
  platform::ShowMessage("Process " + name + " already running");
  platform::Application::Terminate();
}

TOnlyMe::~TOnlyMe() = default;

TMailbox::TMailbox(const std::string& name, int maxCount, platform::TStringList* queue, const std::string& mode)
    : SharedMem(std::make_unique<TSharedMem>(name, MailboxSlot::Size)),
      Mutex(std::make_unique<TMutex>(name + "Semaphore")),
      IsReader(mode.find("Read") != std::string::npos),
      Queue(queue),
      MaxCount(std::max(maxCount, 10)) {
  FreeOnTerminate = true;
  Start();
}

TMailbox::~TMailbox() {
  Mutex.reset();
  SharedMem.reset();
}

void TMailbox::Append(const std::string& line) {
  // Copied only when it is kept.
  if (Queue->Count() < MaxCount) {
    Queue->Add(line);
    return;
  }
  const int firstWaiting = Pending ? 1 : 0;
  const int index = OnFull ? OnFull(*Queue, firstWaiting, line) : -1;
  if (index < firstWaiting || index >= Queue->Count()) return;
  Queue->Delete(index);
  Queue->Add(line);
}

void TMailbox::Post(const std::string& text) {
  MailboxHold hold(*this, MailboxHold::Use::Queue);
  Append(text);
}

bool TMailbox::Get(int index, std::string& text) {
  MailboxHold hold(*this, MailboxHold::Use::Queue);
  if (index >= 0 && index < Queue->Count()) {
    text = (*Queue)[index];
    return true;
  }
  text.clear();
  return false;
}

void TMailbox::Delete(int index) {
  MailboxHold hold(*this, MailboxHold::Use::Queue);
  Queue->Delete(index);
}

void TMailbox::Clear() {
  MailboxHold hold(*this, MailboxHold::Use::Queue);
  Queue->Clear();
}

void TMailbox::Poll() {
  if (!SharedMem) return;
  MailboxHold hold(*this, MailboxHold::Use::Slot);
  // A peer that holds the slot: this step is skipped, the next tries again.
  if (!hold.Held()) return;
  auto* slot = static_cast<uint8_t*>(SharedMem->View);
  const uint8_t state = MailboxSlot::State(slot);
  if (state == MailboxSlot::Closed) {
    SharedMem.reset();
    return;
  }
  if (IsReader) {
    if (state == MailboxSlot::Empty) return;
    // A full queue loses the message (unless OnFull makes room for it),
    // which is acknowledged all the same. A line that is not UTF-8 comes
    // from a peer that writes the Windows code page.
    Append(platform::StoredText(MailboxSlot::Take(slot, Buffer)));
    return;
  }
  if (state != MailboxSlot::Empty) return;
  if (Pending) {
    ++DeliveredCount;
    Pending = false;
    Queue->Delete(0);
  }
  if (!Queue->Empty()) {
    MailboxSlot::Write(slot, (*Queue)[0], Buffer);
    Pending = true;
  }
}

void TMailbox::Close() {
  if (IsReader || DeliveredCount == 0) return;
  Post(std::string(1, static_cast<char>(MailboxSlot::Closed)));
  while (!Queue->Empty()) {
    const int noted = Queue->Count();
    bool moved = false;
    for (int i = 0; i < kCloseWaitPolls && !moved; ++i) {
      platform::Clock::Get().Sleep(static_cast<int>(kCloseWaitStep.count()));
      Poll();
      moved = Queue->Count() != noted;
    }
    if (!moved) return;
  }
}

void TMailbox::Execute() {
  while (!Terminated()) {
    // The step and the queue belong to the window thread; an error of the
    // step is shown there and the next step runs all the same. Nothing may
    // touch the mailbox once it was told to stop: its queue may be gone by
    // the time the window thread runs the step.
    Synchronize([this] {
      if (!Terminated()) Poll();
    });
    SleepFor(static_cast<int>(kPollPeriod.count()));
  }
  SharedMem.reset();
}
