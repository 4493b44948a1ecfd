#pragma once
// The unzip component: opens a zip archive and writes its entries into a
// base directory, flat, under their bare names.

#include <string>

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
  // stored name is dropped (after '/' or '\'); directory entries and bare
  // names "", "." and ".." are skipped. An existing file of the name (found
  // without regard to case) is replaced; the written file carries the
  // entry's date and time. An entry that cannot be read whole (a checksum
  // mismatch, damaged data, encryption) or written is skipped and leaves
  // nothing behind. Raises EZipError when no archive is open or the base
  // directory cannot be made.
  void ExtractFiles(const std::string& mask);

  void CloseArchive();
  bool IsOpen() const { return archive_ != nullptr; }

 private:
  std::string fileName_;
  std::string baseDirectory_;
  zip* archive_ = nullptr;
  bool missing_ = false;  // the name given named no file
};

}  // namespace platform
