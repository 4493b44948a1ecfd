#include "platform/zip/UnZipper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/files/Files.h"
#include "platform/locale/Locale.h"

namespace platform {

namespace {

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The stored name without its directory part, for either separator.
std::string BareName(const std::string& stored) {
  const size_t sep = stored.find_last_of("/\\");
  return sep == std::string::npos ? stored : stored.substr(sep + 1);
}

bool EntryMatches(const std::string& stored, const std::string& mask) {
  if (MatchesMask(stored, mask)) return true;
  // "name.*" also matches "name" without an extension.
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
      BareName(stored).find('.') == std::string::npos)
    return MatchesMask(stored, mask.substr(0, mask.size() - 2));
  return false;
}

const char* const kTemporaryPrefix = ".tw-unzip-";
constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// A new hidden file in the directory, opened for writing.
int CreateTemporary(const std::string& dir, std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir + "/" + kTemporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Bytes that the directory's file system takes beyond its reserve; no limit
// when the file system does not say.
uint64_t RoomIn(const std::string& dir) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return kUnlimited;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * unit;
  const uint64_t reserve = TAbUnZipper::Reserve(static_cast<uint64_t>(vfs.f_blocks) * unit);
  return available > reserve ? available - reserve : 0;
}

// What the entry may unpack to by its packed size.
uint64_t RatioLimit(const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_COMP_SIZE)) return kUnlimited;
  const uint64_t packed = st.comp_size;
  const uint64_t limit = packed > kUnlimited / TAbUnZipper::MaxRatio ? kUnlimited : packed * TAbUnZipper::MaxRatio;
  return std::max(limit, TAbUnZipper::RatioAllowance);
}

struct Outcome {
  std::string written;  // the name on disk, when written
  std::string refused;  // why it was refused, when it is to be reported
};

std::string RatioText() {
  return "unpacks to more than " + std::to_string(TAbUnZipper::MaxRatio) + " times its packed size";
}

// Writes one entry beside its target and renames it into place only after
// the last read succeeded: the checksum is checked at the end of the data.
// The limits hold for the bytes written, whatever the header declares.
Outcome ExtractEntry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const std::string& dir,
                     const std::string& bareName) {
  Outcome out;
  const uint64_t limit = RatioLimit(st);
  const uint64_t room = RoomIn(dir);
  const std::string noRoom = "not enough free space in " + dir;
  if (st.valid & ZIP_STAT_SIZE) {
    if (st.size > limit) return {"", RatioText()};
    if (st.size > room) return {"", noRoom};
  }
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return {"", std::string("damaged: ") + zip_strerror(archive)};
  std::string temporary;
  const int fd = CreateTemporary(dir, temporary);
  if (fd < 0) {
    out.refused = std::string("cannot be written: ") + std::strerror(errno);
    zip_fclose(entry);
    return out;
  }
  bool ok = true;
  zip_uint64_t total = 0;
  static thread_local char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      out.refused = std::string("damaged: ") + zip_file_strerror(entry);
      ok = false;
      break;
    }
    total += static_cast<zip_uint64_t>(n);
    if (total > limit || total > room) {
      out.refused = total > limit ? RatioText() : noRoom;
      ok = false;
      break;
    }
    if (!WriteAll(fd, buffer, static_cast<size_t>(n))) {
      out.refused = std::string("cannot be written: ") + std::strerror(errno);
      ok = false;
      break;
    }
  }
  const int closed = zip_fclose(entry);
  if (ok && closed != 0) {
    out.refused = "damaged: " + ZipErrorText(closed);
    ok = false;
  }
  if (ok && (st.valid & ZIP_STAT_SIZE) && total != st.size) {
    out.refused = "damaged: " + ZipErrorText(ZIP_ER_INCONS);
    ok = false;
  }
  if (ok && (st.valid & ZIP_STAT_MTIME)) {
    // The entry's DOS date and time, read as local time.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = st.mtime;
    times[1].tv_nsec = 0;
    ::futimens(fd, times);
  }
  if (::close(fd) != 0 && ok) {
    out.refused = std::string("cannot be written: ") + std::strerror(errno);
    ok = false;
  }
  // Replaces a file whose name differs only in case, as the names are
  // case-insensitive.
  const std::string target = ResolvePath(dir + "/" + bareName);
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    out.refused = std::string("cannot be written: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return out;
  }
  out.written = BareName(target);
  return out;
}

}  // namespace

TAbUnZipper::TAbUnZipper() = default;

uint64_t TAbUnZipper::Reserve(uint64_t fileSystemBytes) {
  return std::min<uint64_t>(fileSystemBytes / 20, 64ULL * 1024 * 1024);
}

void TAbUnZipper::RemoveTemporaries(const std::string& dir) {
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

TAbUnZipper::~TAbUnZipper() { CloseArchive(); }

void TAbUnZipper::SetFileName(const std::string& path) {
  CloseArchive();
  fileName_ = path;
  if (path.empty()) return;
  const std::string file = ResolvePath(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      missing_ = true;
      return;
    }
    throw EZipError("Cannot open archive " + file + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0)
    throw EZipError("Cannot open archive " + file + ": " + ZipErrorText(ZIP_ER_NOZIP));
  int code = 0;
  archive_ = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (!archive_) throw EZipError("Cannot open archive " + file + ": " + ZipErrorText(code));
}

void TAbUnZipper::ExtractFiles(const std::string& mask) {
  written_.clear();
  refused_.clear();
  if (!archive_) {
    if (missing_) throw EZipError("Archive " + MapPath(fileName_) + " not found");
    throw EZipError("No archive is open");
  }
  std::string dir = baseDirectory_.empty() ? std::string(".") : MapPath(baseDirectory_);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!DirectoryExists(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!DirectoryExists(dir))
      throw EZipError("Cannot create directory " + dir + (ec ? ": " + ec.message() : std::string()));
  }
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string stored = st.name;
    if (!EntryMatches(stored, mask)) continue;
    const std::string bare = BareName(stored);
    // A hidden name is never a product (the directory search skips it) and
    // could replace the program's own hidden files there.
    if (bare.empty() || bare[0] == '.') continue;
    // Written into the archive's own directory, it would replace the archive.
    if (SameText(bare, BareName(MapPath(fileName_)))) {
      refused_.push_back({bare, "named like its archive"});
      continue;
    }
    Outcome out = ExtractEntry(archive_, index, st, dir, bare);
    if (!out.written.empty()) {
      // A later entry of the same name replaces the earlier one.
      written_.erase(std::remove(written_.begin(), written_.end(), out.written), written_.end());
      written_.push_back(std::move(out.written));
    } else if (!out.refused.empty()) {
      refused_.push_back({bare, std::move(out.refused)});
    }
  }
}

void TAbUnZipper::CloseArchive() {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  missing_ = false;
}

}  // namespace platform
