#include "platform/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/locale/Locale.h"

namespace platform {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
const char* const kTemporaryPrefix = ".tw-";

std::string DirName(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string BaseName(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool WildMatch(const char* n, const char* m) {
  // Iterative '*' matching with backtracking to the last star.
  const char* star = nullptr;
  const char* retry = nullptr;
  while (*n) {
    if (*m == '*') {
      star = m++;
      retry = n;
    } else if (*m == '?' ||
               std::toupper(static_cast<unsigned char>(*m)) == std::toupper(static_cast<unsigned char>(*n))) {
      ++m;
      ++n;
    } else if (star) {
      m = star + 1;
      n = ++retry;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == '\0';
}

}  // namespace

int CompareFileTime(const FILETIME& a, const FILETIME& b) {
  return a.Value() < b.Value() ? -1 : (a.Value() > b.Value() ? 1 : 0);
}

FILETIME UnixToFileTime(int64_t seconds, int64_t nanoseconds) {
  const int64_t v = seconds * 10000000LL + nanoseconds / 100 + static_cast<int64_t>(kUnixEpochAsFileTime);
  return FILETIME::FromValue(static_cast<uint64_t>(v < 0 ? 0 : v));
}

void FileTimeToUnix(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds) {
  const int64_t v = static_cast<int64_t>(ft.Value()) - static_cast<int64_t>(kUnixEpochAsFileTime);
  seconds = v >= 0 ? v / 10000000LL : -((-v + 9999999) / 10000000LL);
  nanoseconds = (v - seconds * 10000000LL) * 100;
}

TDateTime FileTimeToLocalDateTime(const FILETIME& ft) {
  int64_t s = 0, ns = 0;
  FileTimeToUnix(ft, s, ns);
  const time_t t = static_cast<time_t>(s);
  std::tm lt{};
  localtime_r(&t, &lt);
  const double local = static_cast<double>(s) + static_cast<double>(lt.tm_gmtoff) + static_cast<double>(ns) / 1e9;
  return UnixToDateTime(local);
}

FILETIME LocalDateTimeToFileTime(TDateTime local) {
  std::tm t{};
  DateTimeToTm(local, t);
  const time_t s = std::mktime(&t);
  return UnixToFileTime(static_cast<int64_t>(s), static_cast<int64_t>(DecodeDateTime(local).MSec) * 1000000);
}

std::string MapPath(const std::string& path) {
  std::string r(path);
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

std::string ResolvePath(const std::string& path) {
  std::string p = MapPath(path);
  if (p.empty() || Exists(p)) return p;
  const std::string dir = DirName(p), base = BaseName(p);
  if (base.empty()) return p;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return p;
  std::string best;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (SameText(name, base) && (best.empty() || name < best)) best = name;
  }
  ::closedir(d);
  if (best.empty()) return p;
  return (dir == "." && p.find('/') == std::string::npos) ? best : (dir == "/" ? "/" + best : dir + "/" + best);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  std::string p = MapPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path) {
  const std::string p = ResolvePath(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!(st.st_mode & S_IWUSR)) return false;  // read-only
  return ::unlink(p.c_str()) == 0;
}

bool GetLastWriteTime(const std::string& path, FILETIME& lastWrite) {
  struct stat st {};
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return false;
  lastWrite = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

bool SetLastWriteTime(const std::string& path, const FILETIME& lastWrite) {
  int64_t s = 0, ns = 0;
  FileTimeToUnix(lastWrite, s, ns);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(s);
  times[1].tv_nsec = static_cast<long>(ns);
  return ::utimensat(AT_FDCWD, ResolvePath(path).c_str(), times, 0) == 0;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
  const std::string p = ResolvePath(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(p.c_str(), mode) == 0;
}

bool CanOpenForWriting(const std::string& path) {
  const int fd = ::open(MapPath(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TStagedCopy::~TStagedCopy() { Discard(); }

void TStagedCopy::Discard() {
  if (!staged_.empty()) ::unlink(staged_.c_str());
  staged_.clear();
}

bool TStagedCopy::Fail(const std::string& path, int err) {
  Discard();
  error_ = path + ": " + std::strerror(err);
  return false;
}

bool TStagedCopy::Stage(const std::string& source, const std::string& target) {
  Discard();
  error_.clear();
  sourceMissing_ = false;
  target_ = target;
  const std::string src = ResolvePath(source);
  const std::string dst = MapPath(target);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    sourceMissing_ = errno == ENOENT;
    return Fail(src, errno);
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(in);
    return Fail(src, err);
  }
  const int out = CreateTemporaryFile(DirName(dst), "copy", staged_);
  if (out < 0) {
    const int err = errno;
    staged_.clear();
    ::close(in);
    return Fail(dst, err);
  }
  int err = 0;
  std::string failedPath = dst;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      failedPath = src;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err) break;
  }
  ::close(in);
  if (!err) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && !err) err = errno;
  if (err) return Fail(failedPath, err);
  return true;
}

bool TStagedCopy::Place(bool targetAsWritten) {
  if (staged_.empty()) return error_.empty() ? Fail(MapPath(target_), ENOENT) : false;
  const std::string dst = targetAsWritten ? MapPath(target_) : ResolvePath(target_);
  if (::rename(staged_.c_str(), dst.c_str()) != 0) return Fail(dst, errno);
  staged_.clear();
  return true;
}

bool CopyFile(const std::string& source, const std::string& target, bool targetAsWritten) {
  std::string error;
  return CopyFile(source, target, error, targetAsWritten);
}

bool CopyFile(const std::string& source, const std::string& target, std::string& error, bool targetAsWritten) {
  TStagedCopy copy;
  if (copy.Stage(source, target) && copy.Place(targetAsWritten)) return true;
  error = copy.Error();
  return false;
}

bool ReadFileBytes(const std::string& path, std::string& data) {
  std::ifstream f(ResolvePath(path), std::ios::binary);
  if (!f) return false;
  try {
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;  // a read error (a directory reads as one)
  }
  return !f.bad();
}

bool WriteFileBytes(const std::string& path, const std::string& data) {
  std::ofstream f(ResolvePath(path), std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  return !f.fail();
}

namespace {

bool WriteAllTo(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SyncDirectoryOf(const std::string& path) {
  const int fd = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  return ::lstat(MapPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int CreateTemporaryFile(const std::string& dir, const std::string& kind, std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string d = dir.empty() ? std::string(".") : MapPath(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = d + "/" + kTemporaryPrefix + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int RenameIntoPlace(const std::string& from, const std::string& to) {
  if (IsReadOnlyFile(to)) return EACCES;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveTemporaryFiles(const std::string& dir) {
  const std::string d = dir.empty() ? std::string(".") : MapPath(dir);
  DIR* handle = ::opendir(d.c_str());
  if (!handle) return;
  std::vector<std::string> found;
  while (dirent* e = ::readdir(handle)) {
    const std::string name = e->d_name;
    if (name.rfind(kTemporaryPrefix, 0) == 0) found.push_back(d + "/" + name);
  }
  ::closedir(handle);
  for (const std::string& path : found) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

WriteResult ReplaceFile(const std::string& path, const std::string& data, bool durable) {
  const std::string p = ResolvePath(path);
  if (IsReadOnlyFile(p)) return WriteResult::NotCreated;
  const std::string tmp = p + ".tw-new";
  int fd = -1;
  // A leftover of a cut write, or anything planted there, is replaced.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || ::unlink(tmp.c_str()) != 0)) break;
  }
  if (fd < 0) return WriteResult::NotCreated;
  bool ok = WriteAllTo(fd, data) && (!durable || ::fsync(fd) == 0);
  if (::close(fd) != 0) ok = false;
  ok = ok && RenameIntoPlace(tmp, p) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return WriteResult::NotWritten;
  }
  return !durable || SyncDirectoryOf(p) ? WriteResult::Written : WriteResult::NotWritten;
}

namespace {

bool Failed(std::string* error, int err) {
  if (error) *error = std::strerror(err);
  return false;
}

// Opens the regular file at the name without following a link or waiting
// on a special file; -1 with errno set when it cannot be opened, with kind
// set to the type found at the name (0 when nothing is there).
int OpenAsFound(const std::string& path, int flags, mode_t& kind) {
  struct stat st {};
  kind = 0;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  kind = st.st_mode & S_IFMT;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) kind = S_IFLNK;  // made a link meanwhile
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    kind = st.st_mode & S_IFMT;
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// A link or a special file, which a write of ours replaces.
bool Replaceable(mode_t kind) { return kind != 0 && kind != S_IFDIR && kind != S_IFREG; }

// Cuts what follows the file's last line break.
bool DropCutLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  off_t end = st.st_size;
  char last = '\n';
  if (end == 0 || ::pread(fd, &last, 1, end - 1) != 1) return end == 0;
  if (last == '\n') return true;
  char block[1 << 16];
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - from), from);
    if (n <= 0) return false;
    for (ssize_t i = n; i > 0; --i)
      if (block[i - 1] == '\n') return ::ftruncate(fd, from + i) == 0;
    end = from;
  }
  return ::ftruncate(fd, 0) == 0;
}

}  // namespace

bool AppendLines(const std::string& path, const std::string& lines, bool durable, std::string* error) {
  const std::string p = ResolvePath(path);
  mode_t kind = 0;
  bool made = false;
  int fd = OpenAsFound(p, O_RDWR | O_APPEND, kind);
  for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 3; ++attempt) {
    fd = ::open(p.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = OpenAsFound(p, O_RDWR | O_APPEND, kind);
  }
  if (fd < 0) {
    const int err = errno;
    if (Replaceable(kind)) {
      if (ReplaceFile(p, lines, durable) == WriteResult::Written) return true;
      return Failed(error, errno ? errno : EIO);
    }
    return Failed(error, err);
  }
  int err = 0;
  errno = 0;
  if (!DropCutLine(fd) || !WriteAllTo(fd, lines) || (durable && ::fsync(fd) != 0)) err = errno ? errno : EIO;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && durable && made && !SyncDirectoryOf(p)) err = errno;
  return err ? Failed(error, err) : true;
}

bool ReadLines(const std::string& path, size_t maxLength, const std::function<void(const std::string&)>& line,
               std::string* error) {
  mode_t kind = 0;
  const int fd = OpenAsFound(ResolvePath(path), O_RDONLY, kind);
  if (fd < 0) return errno == ENOENT || Replaceable(kind) ? true : Failed(error, errno);
  std::string current;
  bool tooLong = false;
  char block[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (const char* at = block; at < block + n;) {
      const char* eol = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(block + n - at)));
      const char* stop = eol ? eol : block + n;
      if (!tooLong && current.size() + static_cast<size_t>(stop - at) <= maxLength)
        current.append(at, stop);
      else
        tooLong = true;
      if (eol) {
        if (!tooLong) line(current);
        current.clear();
        tooLong = false;
      }
      at = eol ? eol + 1 : stop;
    }
  }
  ::close(fd);
  return err ? Failed(error, err) : true;
}

bool CanAppendLines(const std::string& path, std::string& error) {
  mode_t kind = 0;
  const int fd = OpenAsFound(ResolvePath(path), O_RDWR | O_APPEND, kind);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == ENOENT || Replaceable(kind) ? true : Failed(&error, errno);
}

int64_t DirectoryChangeStamp(const std::string& path) {
  struct stat st {};
  std::string p = MapPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool MatchesMask(const std::string& name, const std::string& mask) { return WildMatch(name.c_str(), mask.c_str()); }

namespace {

// The entry of a visible regular file as the directory search reports it,
// from its status.
bool SearchRecOf(const std::string& name, const struct stat& st, TSearchRec& r) {
  if (name.empty() || name[0] == '.' || !S_ISREG(st.st_mode)) return false;
  r.Name = name;
  r.Size = static_cast<int64_t>(st.st_size);
  r.LastWrite = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  r.ReadOnly = !(st.st_mode & S_IWUSR);
  // Local time, whole seconds rounded down to an even second.
  const time_t secs = st.st_mtim.tv_sec;
  std::tm lt{};
  localtime_r(&secs, &lt);
  const int64_t local = static_cast<int64_t>(secs) + lt.tm_gmtoff;
  r.Time = UnixToDateTime(static_cast<double>(local - (((local % 2) + 2) % 2)));
  return true;
}

}  // namespace

void EachFile(const std::string& pattern, const std::function<void(TSearchRec&)>& visit) {
  const std::string p = MapPath(pattern);
  const size_t slash = p.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // Each entry's status relative to the open directory: no path to look up.
  const int fd = ::dirfd(d);
  TSearchRec r;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !MatchesMask(name, mask)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, 0) == 0 && SearchRecOf(name, st, r)) visit(r);
  }
  ::closedir(d);
}

std::vector<TSearchRec> FindFiles(const std::string& pattern) {
  std::vector<TSearchRec> result;
  EachFile(pattern, [&](TSearchRec& r) { result.push_back(std::move(r)); });
  std::sort(result.begin(), result.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
  return result;
}

bool FindFile(const std::string& path, TSearchRec& rec) {
  const std::string p = ResolvePath(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && SearchRecOf(BaseName(p), st, rec);
}

std::string ProgramFileStem() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("tidewell");
  name = BaseName(name);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
}

}  // namespace platform
