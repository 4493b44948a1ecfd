#include "platform/zip/UnZipper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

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

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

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

// What the file system of dir could ever give an entry: all of it but the
// reserve and the archive, when the archive lies there too.
uint64_t CapacityOf(const std::string& dir, const std::string& archive) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return kUnlimited;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  uint64_t taken = TAbUnZipper::Reserve(total);
  struct stat d {
  }, a{};
  if (::stat(dir.c_str(), &d) == 0 && ::stat(archive.c_str(), &a) == 0 && d.st_dev == a.st_dev)
    taken += static_cast<uint64_t>(a.st_size);
  return total > taken ? total - taken : 0;
}

struct Outcome {
  std::string written;  // the name on disk, when written
  std::string refused;  // why it was refused, when it is to be reported
  bool retry = false;   // a fault of the machine or of the transfer, not of the entry
};

// Why libzip could not open or read an entry.
Outcome Unreadable(int code) {
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP: return {"", "encrypted", false};
    case ZIP_ER_COMPNOTSUPP: return {"", "packed by a method that cannot be unpacked", false};
    case ZIP_ER_CRC: return {"", "damaged (checksum mismatch)", true};
    default: return {"", "damaged (" + ZipErrorText(code) + ")", true};
  }
}

std::string RatioText() {
  return "unpacks to more than " + std::to_string(TAbUnZipper::MaxRatio) + " times its packed size";
}

// The names of the base directory by their upper-cased form, read once when
// a name is first not found as written: each entry then costs the same
// whatever the directory holds.
class CaseIndex {
 public:
  explicit CaseIndex(std::string dir) : dir_(std::move(dir)) {}
  // As ResolvePath: the name as written when it exists, else the first name
  // in name order that differs from it only in case.
  std::string Resolve(const std::string& bare) {
    struct stat st {};
    if (::lstat((dir_ + "/" + bare).c_str(), &st) == 0) return bare;
    if (!read_) Read();
    const auto it = names_.find(UpperCase(bare));
    return it == names_.end() ? bare : it->second;
  }
  void Add(const std::string& name) {
    if (read_) names_.emplace(UpperCase(name), name);
  }

 private:
  void Read() {
    read_ = true;
    DIR* d = ::opendir(dir_.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      auto [it, added] = names_.emplace(UpperCase(name), name);
      if (!added && name < it->second) it->second = name;
    }
    ::closedir(d);
  }

  std::string dir_;
  bool read_ = false;
  std::unordered_map<std::string, std::string> names_;
};

// Writes one entry beside its target and renames it into place only after
// the last read succeeded: the checksum is checked at the end of the data.
// The limits hold for the bytes written, whatever the header declares.
// capacity: what the directory's file system could ever give the entry
// beside what its archive wrote before it; an entry larger than that is
// refused for good, one larger than the room of the moment for now.
Outcome ExtractEntry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const std::string& dir, CaseIndex& names,
                     const std::string& bareName, uint64_t capacity) {
  Outcome out;
  const uint64_t limit = RatioLimit(st);
  const uint64_t room = RoomIn(dir);
  const std::string noRoom = "not enough free space in " + dir;
  if (st.valid & ZIP_STAT_SIZE) {
    if (st.size > limit) return {"", RatioText()};
    if (st.size > room) return {"", noRoom, st.size <= capacity};
  }
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return Unreadable(zip_error_code_zip(zip_get_error(archive)));
  std::string temporary;
  const int fd = CreateTemporaryFile(dir, "unzip", temporary);
  if (fd < 0) {
    out.refused = std::string("cannot be written: ") + std::strerror(errno);
    out.retry = true;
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
      out = Unreadable(zip_error_code_zip(zip_file_get_error(entry)));
      ok = false;
      break;
    }
    total += static_cast<zip_uint64_t>(n);
    if (total > limit || total > room) {
      out.refused = total > limit ? RatioText() : noRoom;
      out.retry = total <= limit && total <= capacity;
      ok = false;
      break;
    }
    if (!WriteAll(fd, buffer, static_cast<size_t>(n))) {
      out.refused = std::string("cannot be written: ") + std::strerror(errno);
      out.retry = true;
      ok = false;
      break;
    }
  }
  if (const int code = zip_fclose(entry); code != 0 && ok) {
    out = Unreadable(code);
    ok = false;
  }
  if ((st.valid & ZIP_STAT_SIZE) && total != st.size && ok) {
    out = {"", "damaged (not of its stored size)", true};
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
    out.retry = true;
    ok = false;
  }
  // Replaces a file whose name differs only in case, as the names are
  // case-insensitive.
  const std::string target = dir + "/" + names.Resolve(bareName);
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    out.refused = std::string("cannot be written: ") + std::strerror(errno);
    out.retry = true;
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return out;
  }
  out.written = BareName(target);
  names.Add(out.written);
  return out;
}

}  // namespace

TAbUnZipper::TAbUnZipper() = default;

uint64_t TAbUnZipper::Reserve(uint64_t fileSystemBytes) {
  return std::min<uint64_t>(fileSystemBytes / 20, 64ULL * 1024 * 1024);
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
  // What the archive's entries may take together.
  uint64_t capacity = CapacityOf(dir, ResolvePath(fileName_));
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count > maxEntries_)
    throw EZipRefused("Archive " + MapPath(fileName_) + " holds " + std::to_string(count) + " entries, more than " +
                      std::to_string(maxEntries_));
  CaseIndex names(dir);
  std::unordered_map<std::string, size_t> writtenAt;  // name -> its place in written_
  for (zip_int64_t i = 0; i < count; ++i) {
    if (i > 0 && OnEntry) OnEntry();
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string stored = st.name;
    if (!EntryMatches(stored, mask)) continue;
    const std::string bare = BareName(stored);
    if (bare.empty()) continue;  // a directory
    // A hidden name is never a product (the directory search skips it) and
    // could replace the program's own hidden files there.
    if (bare[0] == '.') {
      refused_.push_back({bare, "hidden name"});
      continue;
    }
    // Written into the archive's own directory, it would replace the archive.
    if (SameText(bare, BareName(MapPath(fileName_)))) {
      refused_.push_back({bare, "named like its archive"});
      continue;
    }
    Outcome out = ExtractEntry(archive_, index, st, dir, names, bare, capacity);
    if (!out.written.empty()) {
      struct stat written {};
      if (::stat((dir + "/" + out.written).c_str(), &written) == 0)
        capacity -= std::min(capacity, static_cast<uint64_t>(written.st_size));
      // A later entry of the same name replaces the earlier one.
      const auto [at, added] = writtenAt.emplace(out.written, written_.size());
      if (!added) {
        written_[at->second].clear();
        at->second = written_.size();
      }
      written_.push_back(std::move(out.written));
    } else if (!out.refused.empty()) {
      refused_.push_back({bare, std::move(out.refused), out.retry});
    }
  }
  written_.erase(std::remove(written_.begin(), written_.end(), std::string()), written_.end());
}

void TAbUnZipper::CloseArchive() {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  missing_ = false;
}

}  // namespace platform
