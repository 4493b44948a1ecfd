#include "platform/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/locale/Locale.h"

namespace platform {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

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

namespace {

// A new hidden file in the directory, created for writing; never an existing
// file and never through a link.
int CreateStagingFile(const std::string& dir, std::string& path) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir + "/.tw-copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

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
  const int out = CreateStagingFile(DirName(dst), staged_);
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

bool AppendFileBytes(const std::string& path, const std::string& data, bool durable) {
  const std::string p = ResolvePath(path);
  const bool existed = Exists(p);
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllTo(fd, data);
  if (ok && durable) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && durable && !existed) ok = SyncDirectoryOf(p);
  return ok;
}

bool ReplaceFileDurably(const std::string& path, const std::string& data) {
  const std::string p = ResolvePath(path);
  const std::string tmp = p + ".tw-new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllTo(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  ok = ok && ::rename(tmp.c_str(), p.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return SyncDirectoryOf(p);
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

// The entry of a visible regular file as the directory search reports it.
bool SearchRecOf(const std::string& full, const std::string& name, TSearchRec& r) {
  if (name.empty() || name[0] == '.') return false;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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

std::vector<TSearchRec> FindFiles(const std::string& pattern) {
  const std::string p = MapPath(pattern);
  const size_t slash = p.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
  std::vector<TSearchRec> result;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return result;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!MatchesMask(name, mask)) continue;
    TSearchRec r;
    if (SearchRecOf((dir == "/" ? "/" : dir + "/") + name, name, r)) result.push_back(std::move(r));
  }
  ::closedir(d);
  std::sort(result.begin(), result.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
  return result;
}

bool FindFile(const std::string& path, TSearchRec& rec) {
  const std::string p = ResolvePath(path);
  return SearchRecOf(p, BaseName(p), rec);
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
