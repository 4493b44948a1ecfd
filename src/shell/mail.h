#pragma once
// Named kernel objects shared with other processes: the handle-owning base,
// the named mutex, the named shared-memory block, the single-instance guard
// and the mailbox that links Tidewell to the presentation program.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/app/StringList.h"
#include "platform/app/Thread.h"

// The 300-byte slot of a mailbox: byte 0 is the state (empty, closed, or the
// first character of a waiting message); a message is at most 299 characters
// followed by NUL.
namespace MailboxSlot {
constexpr int Size = 300;
constexpr int MaxText = 299;
constexpr uint8_t Empty = 0x00;
constexpr uint8_t Closed = 0xFF;
// Writes the text's first 299 characters into an empty slot: bytes 1 to 299
// first, byte 0 last. buffer receives the 300 bytes written.
void Write(uint8_t* slot, const std::string& text, uint8_t* buffer);
// Takes the waiting message: copies the 300 bytes into buffer, clears the
// slot (bytes 1 to 299, then byte 0 = Empty, the acknowledgement) and returns
// the characters before the first NUL, at most 299 even when the slot holds
// no NUL. Nothing of the message stays readable in the shared block.
std::string Take(uint8_t* slot, uint8_t* buffer);
// Byte 0, read with acquire order.
uint8_t State(const uint8_t* slot);
}  // namespace MailboxSlot

class THandledObject {
 public:
  THandledObject() = default;
  THandledObject(const THandledObject&) = delete;
  THandledObject& operator=(const THandledObject&) = delete;
  virtual ~THandledObject();
  // True only when the object was signalled; a time-out, a failure and an
  // abandoned mutex give false. A mutex wait that returns leaves the caller
  // owning it. A timeout of -1 waits without limit.
  bool Wait(int timeoutMs);
  bool Release();
  // The kernel object (a platform::KernelObject), owned; deleting it closes it.
  void* Handle = nullptr;
};

class TMutex : public THandledObject {
 public:
  // Raises the silent abort when the mutex cannot be made.
  explicit TMutex(const std::string& name);
  ~TMutex() override;
  // Waits at most timeoutMs (-1: without limit); true when the calling thread
  // now owns the mutex, also when its last owner died holding it. Each true
  // needs its own Release.
  bool Acquire(int timeoutMs);
};

class TSharedMem : public THandledObject {
 public:
  // Shows "Error creating shared memory %s (%d)" and throws that text when
  // the block cannot be made or mapped.
  TSharedMem(const std::string& name, int size);
  ~TSharedMem() override;
  // The mapped bytes; unmapped by the destructor.
  void* View = nullptr;
};

// Shows the text in the simple message box and throws the text itself.
[[noreturn]] void ShowAndThrow(const std::string& text);

class TOnlyMe {
 public:
  explicit TOnlyMe(const std::string& name);
  ~TOnlyMe();
  TOnlyMe(const TOnlyMe&) = delete;
  TOnlyMe& operator=(const TOnlyMe&) = delete;
  // The guard's block; held as long as the guard lives.
  std::unique_ptr<TSharedMem> SharedMem;
  bool IsFirst = false;
};

// Made with new and never deleted by anyone else: once its thread ends
// (after Terminate) the mailbox deletes itself on that thread. A pointer to
// a mailbox therefore never owns it.
class TMailbox : public platform::TThread {
 public:
  TMailbox(const std::string& name, int maxCount, platform::TStringList* queue, const std::string& mode);
  ~TMailbox() override;
  TMailbox(const TMailbox&) = delete;
  TMailbox& operator=(const TMailbox&) = delete;

  // The queue operations, the step and Close belong to the window thread
  // (debug builds check it); the mailbox's own thread only hands the step
  // over to it.
  void Post(const std::string& text);
  bool Get(int index, std::string& text);
  void Delete(int index);
  void Clear();
  void Poll();
  void Close();

  // Asked when a line finds Queue full (by Post, or by Poll for a line taken
  // from the slot): the index of a waiting line, at or after firstWaiting,
  // that gives its place up (it is removed and the new line appended), or -1
  // to drop the new line. Unset: every such line is dropped. The writer's head
  // is not waiting while it stands in the slot.
  std::function<int(const platform::TStringList& queue, int firstWaiting, const std::string& line)> OnFull;

  // The slot, null once it was given up, and its mutex.
  std::unique_ptr<TSharedMem> SharedMem;
  std::unique_ptr<TMutex> Mutex;
  bool IsReader = false;
  // Not owned: the owner of the mailbox keeps it until the mailbox was told
  // to stop.
  platform::TStringList* Queue = nullptr;
  int MaxCount = 10;
  bool Pending = false;
  int DeliveredCount = 0;
  uint8_t Buffer[300] = {};

 protected:
  void Execute() override;

 private:
  friend class MailboxHold;
  // Appends a line, or gives it the place that OnFull names when Queue is full.
  void Append(const std::string& line);
  // The last wait for the mutex ran out: the peer holds it, and queue
  // operations only try for it until a wait succeeds again.
  bool peerHolds_ = false;
};
