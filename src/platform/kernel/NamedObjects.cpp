#include "platform/kernel/NamedObjects.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

const char* const kObjectsLockPath = "/dev/shm/tidewell-objects.lock";
const mode_t kLockFileMode = 0644;

namespace {

std::mutex g_prefixMutex;
std::string g_prefix;

// Orders this process's opens and closes; a fork waits for the one running,
// so that no child inherits the lock file's flock.
std::mutex g_localLock;
std::once_flag g_atforkOnce;

int FlockRetry(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// Opens the lock file for locking, creating it when missing; 0 or the errno.
// Every user may open it (read-only suffices for flock), so that another user
// can start once no copy runs; the named objects themselves stay private. An
// existing file is opened without O_CREAT, which a sticky directory refuses
// for a file of another user. Nothing but a regular file is taken, and
// nothing else there (a named pipe) can keep the open waiting.
int OpenLockFile(int& fd) {
  for (;;) {
    fd = ::open(kObjectsLockPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::open(kObjectsLockPath, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) < 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // Whatever the umask; a file of ours left private by an older version too.
  else if (st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 07777) != kLockFileMode)
    ::fchmod(fd, kLockFileMode);
  if (error) {
    ::close(fd);
    fd = -1;
  }
  return error;
}

// The exclusive flock of the lock file, for one open or close.
class ObjectsLock {
 public:
  ObjectsLock() {
    std::call_once(g_atforkOnce, [] {
      ::pthread_atfork([] { g_localLock.lock(); }, [] { g_localLock.unlock(); }, [] { g_localLock.unlock(); });
    });
    g_localLock.lock();
    error_ = OpenLockFile(fd_);
    if (!error_ && FlockRetry(fd_, LOCK_EX) < 0) error_ = errno;
  }
  ~ObjectsLock() {
    if (fd_ >= 0) ::close(fd_);
    g_localLock.unlock();
  }
  ObjectsLock(const ObjectsLock&) = delete;
  ObjectsLock& operator=(const ObjectsLock&) = delete;
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

int CheckName(const std::string& name, size_t size) {
  if (name.empty() || name.find('/') != std::string::npos || size == 0) return EINVAL;
  return 0;
}

// Maps size bytes of the object shared and writable; 0 or the errno.
int MapShared(int fd, size_t size, void*& view) {
  struct stat st {};
  if (::fstat(fd, &st) < 0) return errno;
  // A view past the end of the object would fault on first touch.
  if (static_cast<size_t>(st.st_size) < size) return EINVAL;
  void* v = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (v == MAP_FAILED) return errno;
  view = v;
  return 0;
}

std::thread::id ThisThread() { return std::this_thread::get_id(); }

}  // namespace

void SetObjectNamePrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(g_prefixMutex);
  g_prefix = std::move(prefix);
}

std::string ObjectNamePrefix() {
  std::lock_guard<std::mutex> lock(g_prefixMutex);
  return g_prefix;
}

NamedHold::~NamedHold() {
  if (fd_ >= 0) {
    ObjectsLock lock;
    Close();
  }
}

int NamedHold::Open(const std::string& name, size_t size, bool& first) {
  if (const int bad = CheckName(name, size)) return bad;
  path_ = "/" + ObjectNamePrefix() + name;
  if (path_.size() - 1 > NAME_MAX) return ENAMETOOLONG;
  fd_ = ::shm_open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return errno;
  opener_ = ::getpid();
  int error = 0;
  first = FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0;
  if (first) {
    // Nobody else holds it: whatever an earlier holder left goes.
    if (::ftruncate(fd_, 0) < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) < 0)
      error = errno;
    else if (FlockRetry(fd_, LOCK_SH) < 0)
      error = errno;
  } else if (errno != EWOULDBLOCK) {
    error = errno;
  } else if (FlockRetry(fd_, LOCK_SH | LOCK_NB) < 0) {
    error = errno;
  }
  if (error) Close();
  return error;
}

void NamedHold::Close() {
  if (fd_ < 0) return;
  // A forked child shares the opener's lock: it only closes its descriptor.
  // The probe turns the shared lock into an exclusive one only when no other
  // process holds the block.
  if (opener_ == ::getpid() && FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<SharedBlock> SharedBlock::Open(const std::string& name, size_t size, int& error) {
  std::unique_ptr<SharedBlock> block(new SharedBlock);
  block->size_ = size;
  ObjectsLock lock;
  error = lock.Error();
  bool first = false;
  if (!error) error = block->hold_.Open(name, size, first);
  if (error) return nullptr;
  return block;
}

SharedBlock::~SharedBlock() = default;

void* SharedBlock::Map(int& error) {
  void* view = nullptr;
  error = MapShared(hold_.Fd(), size_, view);
  return view;
}

void SharedBlock::Unmap(void* view) {
  if (view) ::munmap(view, size_);
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name, int& error) {
  std::unique_ptr<NamedMutex> mutex(new NamedMutex);
  ObjectsLock lock;
  error = lock.Error();
  bool first = false;
  if (!error) error = mutex->hold_.Open(name, sizeof(pthread_mutex_t), first);
  if (error) return nullptr;
  error = MapShared(mutex->hold_.Fd(), sizeof(pthread_mutex_t), mutex->view_);
  if (!error && first) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    error = ::pthread_mutex_init(static_cast<pthread_mutex_t*>(mutex->view_), &attr);
    ::pthread_mutexattr_destroy(&attr);
  }
  if (error) {
    if (mutex->view_) ::munmap(mutex->view_, sizeof(pthread_mutex_t));
    mutex->view_ = nullptr;
    mutex->hold_.Close();
    return nullptr;
  }
  return mutex;
}

NamedMutex::~NamedMutex() {
  bool owned;
  {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    owned = owner_ != std::thread::id();
  }
  // An owned mutex stays mapped: the kernel hands it on as abandoned when its
  // owner thread ends, which it cannot do through an unmapped address.
  if (view_ && !owned) ::munmap(view_, sizeof(pthread_mutex_t));
}

KernelObject::WaitResult NamedMutex::Wait(int timeoutMs) {
  auto* m = static_cast<pthread_mutex_t*>(view_);
  int rc;
  if (timeoutMs < 0) {
    rc = ::pthread_mutex_lock(m);
  } else if (timeoutMs == 0) {
    rc = ::pthread_mutex_trylock(m);
  } else {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not intercept this call: it is told of the lock,
    // which it would otherwise take the matching unlock for a fault.
    if (rc == 0 || rc == EOWNERDEAD) {
      __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
      __tsan_mutex_post_lock(m, __tsan_mutex_try_lock, 0);
    }
#endif
  }
  if (rc == EOWNERDEAD) ::pthread_mutex_consistent(m);
  if (rc != 0 && rc != EOWNERDEAD) return rc == ETIMEDOUT || rc == EBUSY ? WaitResult::TimedOut : WaitResult::Failed;
  {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    // A thread of ours that ended while owning it counts for nothing now.
    depth_ = owner_ == ThisThread() ? depth_ + 1 : 1;
    owner_ = ThisThread();
  }
  return rc == 0 ? WaitResult::Signalled : WaitResult::Abandoned;
}

bool NamedMutex::Release() {
  // The count changes before another thread of ours can take the mutex.
  std::lock_guard<std::mutex> lock(ownerMutex_);
  // Only its owner may unlock it; for any other thread the unlock would fail.
  if (owner_ != ThisThread()) return false;
  if (::pthread_mutex_unlock(static_cast<pthread_mutex_t*>(view_)) != 0) return false;
  if (--depth_ == 0) owner_ = std::thread::id();
  return true;
}

}  // namespace platform
