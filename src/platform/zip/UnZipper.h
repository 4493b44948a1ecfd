#pragma once
// The unzip component: opens a zip archive and writes its entries into a
// base directory, flat, under their bare names.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/app/Exceptions.h"
#include "platform/app/TObject.h"

struct zip;

namespace platform {

// An archive that cannot be opened or read, or no archive open.
class EZipError : public Exception {
 public:
  using Exception::Exception;
};

class TAbUnZipper : public TObject {
 public:
  TAbUnZipper();
  ~TAbUnZipper() override;
  TAbUnZipper(const TAbUnZipper&) = delete;
  TAbUnZipper& operator=(const TAbUnZipper&) = delete;

  const std::string& FileName() const { return fileName_; }
  // Closes the open archive, then opens the named one and reads its
  // directory; raises EZipError when the file is no readable zip archive.
  // An empty name only closes; the name of a missing file opens nothing
  // (ExtractFiles then raises, naming the missing file).
  void SetFileName(const std::string& path);

  // The directory that receives the entries (the current one when empty);
  // it is made when missing.
  const std::string& BaseDirectory() const { return baseDirectory_; }
  void SetBaseDirectory(const std::string& dir) { baseDirectory_ = dir; }

  // Writes every entry whose stored name matches the mask ('*' and '?',
  // without regard to case; a mask ending in ".*" also matches names without
  // an extension, so "*.*" matches every entry). The directory part of a
  // stored name is dropped (after '/' or '\'); directory entries and empty
  // or hidden bare names (".", "..", ".x") are skipped. An existing file of the name (found
  // without regard to case) is replaced; the written file carries the
  // entry's date and time. An entry that cannot be read whole (a checksum
  // mismatch, damaged data, encryption) or written is skipped and leaves
  // nothing behind. So is an entry named like the archive itself, one that
  // unpacks to more than MaxRatio times its packed size (beyond a first
  // RatioAllowance bytes), and one that would leave less than the reserve
  // free in the base directory's file system; every skipped entry but the
  // directories and hidden names is reported in Refused(). Raises EZipError
  // when no archive is open or the base directory cannot be made.
  void ExtractFiles(const std::string& mask);

  // The bare names, as they now lie in the base directory, of the files that
  // the last ExtractFiles wrote, in the archive's order.
  const std::vector<std::string>& Written() const { return written_; }
  struct RefusedEntry {
    std::string Name;    // bare name
    std::string Reason;  // a short text
  };
  const std::vector<RefusedEntry>& Refused() const { return refused_; }

  // Deflate packs runs of one byte about 1030:1 and nothing better; the
  // products (packed images, texts, station records of varying values) pack
  // at most some 20:1. 200:1 leaves them a tenfold margin and still stops an
  // entry made to fill the disk after 1/5 of what it would write.
  static constexpr uint64_t MaxRatio = 200;
  // Small entries (the 80-byte info records, short texts) unpack whatever
  // their ratio; small enough that many tiny entries, each with some 100 bytes
  // of headers in the archive, cannot beat the ratio either.
  static constexpr uint64_t RatioAllowance = 16 * 1024;
  // What an entry must leave free: 5% of the file system, at most 64 MiB,
  // room for the database, the log and the next downloads on a large disk
  // as on a small one.
  static uint64_t Reserve(uint64_t fileSystemBytes);

  // Removes the temporary files that an extraction which was cut short left
  // in the directory.
  static void RemoveTemporaries(const std::string& dir);

  void CloseArchive();
  bool IsOpen() const { return archive_ != nullptr; }

 private:
  std::string fileName_;
  std::string baseDirectory_;
  zip* archive_ = nullptr;
  bool missing_ = false;  // the name given named no file
  std::vector<std::string> written_;
  std::vector<RefusedEntry> refused_;
};

}  // namespace platform
