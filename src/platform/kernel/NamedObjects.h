#pragma once
// Named shared-memory blocks and named mutexes that every process of the user
// can open by name, with the lifetime of kernel objects: a name exists while a
// living process holds it.
//
// A block NAME is the POSIX shared-memory object /NAME (mode 0600). Every
// holder keeps a shared flock on its descriptor; every open and close runs
// under an exclusive flock of /dev/shm/tidewell-objects.lock (mode 0644). An
// opener that finds no other holder resets the block to zero bytes; the last
// closer unlinks the name. A named mutex is a block holding a process-shared,
// robust, recursive pthread mutex.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// For tests that run in parallel: every object name gets this prefix. The
// program itself never sets one.
void SetObjectNamePrefix(std::string prefix);
std::string ObjectNamePrefix();

// The lock file that orders every open and close, and its mode: any user may
// open it for locking.
extern const char* const kObjectsLockPath;
extern const mode_t kLockFileMode;

// Base of the objects behind a handle. Objects that cannot be waited on fail.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
  enum class WaitResult { Signalled, Abandoned, TimedOut, Failed };
  virtual WaitResult Wait(int timeoutMs) { return WaitResult::Failed; }
  virtual bool Release() { return false; }
};

// A holder's open descriptor on one named block.
class NamedHold {
 public:
  NamedHold() = default;
  NamedHold(const NamedHold&) = delete;
  NamedHold& operator=(const NamedHold&) = delete;
  ~NamedHold();
  // Opens (creating when missing) the block of at least size bytes; returns
  // 0 or the errno of the failed call. first: no other process held it, so it
  // was reset to size zero bytes. Call with the objects lock held.
  int Open(const std::string& name, size_t size, bool& first);
  // Gives the hold up, unlinking the name when this was the last holder.
  // Call with the objects lock held.
  void Close();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  pid_t opener_ = 0;
  std::string path_;
};

// A named block of shared memory.
class SharedBlock : public KernelObject {
 public:
  // Opens the block, creating it zero-filled when missing; nullptr and the
  // errno in error when that fails.
  static std::unique_ptr<SharedBlock> Open(const std::string& name, size_t size, int& error);
  ~SharedBlock() override;
  // A writable view of Size() bytes at offset 0; nullptr and the errno in
  // error when it cannot be mapped (also when the block is smaller).
  void* Map(int& error);
  void Unmap(void* view);
  size_t Size() const { return size_; }

 private:
  SharedBlock() = default;
  NamedHold hold_;
  size_t size_ = 0;
};

// A named mutex: the thread that waits successfully owns it and may wait
// again (each wait needs its own release). When the owner dies, the next wait
// reports Abandoned and owns the mutex all the same.
class NamedMutex : public KernelObject {
 public:
  static std::unique_ptr<NamedMutex> Open(const std::string& name, int& error);
  ~NamedMutex() override;
  // timeoutMs -1 waits without limit, 0 only tries.
  WaitResult Wait(int timeoutMs) override;
  bool Release() override;

 private:
  NamedMutex() = default;
  NamedHold hold_;
  void* view_ = nullptr;
  // The thread of this process that owns the mutex (none: default id) and
  // how often it took it.
  std::mutex ownerMutex_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace platform
