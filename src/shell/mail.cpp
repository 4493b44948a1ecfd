#include "shell/mail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/files/Clock.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/ui/MessageBox.h"

using platform::KernelObject;

namespace {

constexpr int kPollPeriodMs = 500;
constexpr int kCloseWaitPolls = 20;
constexpr int kCloseWaitStepMs = 100;

KernelObject* Object(void* handle) { return static_cast<KernelObject*>(handle); }

std::string CreateError(const std::string& name, int code) {
  return "Error creating shared memory " + name + " (" + std::to_string(code) + ")";
}

// Holds a mailbox's mutex for one step or queue operation. The wait's result
// is not examined: a mutex that a dead peer abandoned is simply taken over.
class Holding {
 public:
  explicit Holding(TMutex* mutex) : mutex_(mutex) { mutex_->Wait(-1); }
  ~Holding() { mutex_->Release(); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  TMutex* mutex_;
};

}  // namespace

namespace MailboxSlot {

uint8_t State(const uint8_t* slot) {
  return std::atomic_ref<const uint8_t>(slot[0]).load(std::memory_order_acquire);
}

void Write(uint8_t* slot, const std::string& text, uint8_t* buffer) {
  std::memset(buffer, 0, Size);
  std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), MaxText));
  std::memcpy(slot + 1, buffer + 1, Size - 1);
  std::atomic_ref<uint8_t>(slot[0]).store(buffer[0], std::memory_order_release);
}

std::string Take(uint8_t* slot, uint8_t* buffer) {
  std::memcpy(buffer, slot, Size);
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

TOnlyMe::TOnlyMe(const std::string& name) {
  SharedMem = new TSharedMem(name, static_cast<int>(name.size()) + 1);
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

TOnlyMe::~TOnlyMe() {
  delete SharedMem;
  SharedMem = nullptr;
}

TMailbox::TMailbox(const std::string& name, int maxCount, platform::TStringList* queue, const std::string& mode)
    : IsReader(mode.find("Read") != std::string::npos), Queue(queue), MaxCount(std::max(maxCount, 10)) {
  SharedMem = new TSharedMem(name, MailboxSlot::Size);
  try {
    Mutex = new TMutex(name + "Semaphore");
  } catch (...) {
    delete SharedMem;
    SharedMem = nullptr;
    throw;
  }
  FreeOnTerminate = true;
  Start();
}

TMailbox::~TMailbox() {
  delete Mutex;
  Mutex = nullptr;
  delete SharedMem;
  SharedMem = nullptr;
}

void TMailbox::Post(const std::string& text) {
  Holding hold(Mutex);
  if (Queue->Count() < MaxCount) Queue->Add(text);
}

bool TMailbox::Get(int index, std::string& text) {
  Holding hold(Mutex);
  if (index >= 0 && index < Queue->Count()) {
    text = (*Queue)[index];
    return true;
  }
  text.clear();
  return false;
}

void TMailbox::Delete(int index) {
  Holding hold(Mutex);
  Queue->Delete(index);
}

void TMailbox::Clear() {
  Holding hold(Mutex);
  Queue->Clear();
}

void TMailbox::Poll() {
  if (!SharedMem) return;
  Holding hold(Mutex);
  auto* slot = static_cast<uint8_t*>(SharedMem->View);
  const uint8_t state = MailboxSlot::State(slot);
  if (state == MailboxSlot::Closed) {
    delete SharedMem;
    SharedMem = nullptr;
    return;
  }
  if (IsReader) {
    if (state == MailboxSlot::Empty) return;
    std::string text = MailboxSlot::Take(slot, Buffer);
    // A full queue loses the message, which is acknowledged all the same.
    if (Queue->Count() < MaxCount) Queue->Add(std::move(text));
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
      platform::Clock::Get().Sleep(kCloseWaitStepMs);
      Poll();
      moved = Queue->Count() != noted;
    }
    if (!moved) return;
  }
}

void TMailbox::Execute() {
  while (!Terminated()) {
    // Nothing may touch the mailbox once it was told to stop: its queue
    // may be gone by the time the window thread runs the step.
    Synchronize([this] {
      if (!Terminated()) Poll();
    });
    SleepFor(kPollPeriodMs);
  }
  delete SharedMem;
  SharedMem = nullptr;
}
