#pragma once
// Files as the system's code sees them: paths with backslashes, names that
// are found without regard to case, FILETIME stamps, a directory search with
// wildcards.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/locale/DateTime.h"

namespace platform {

// 100 ns units since 1601-01-01 (UTC, or a wall-clock reading taken as UTC).
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
  uint64_t Value() const { return (static_cast<uint64_t>(dwHighDateTime) << 32) | dwLowDateTime; }
  static FILETIME FromValue(uint64_t v) {
    FILETIME f;
    f.dwLowDateTime = static_cast<uint32_t>(v);
    f.dwHighDateTime = static_cast<uint32_t>(v >> 32);
    return f;
  }
};

// -1, 0 or 1.
int CompareFileTime(const FILETIME& a, const FILETIME& b);
FILETIME UnixToFileTime(int64_t seconds, int64_t nanoseconds = 0);
void FileTimeToUnix(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds);
// The file time read as UTC and converted to the local clock.
TDateTime FileTimeToLocalDateTime(const FILETIME& ft);
// A local date-time converted to UTC.
FILETIME LocalDateTimeToFileTime(TDateTime local);

// Backslashes become slashes; nothing else changes.
std::string MapPath(const std::string& path);
// MapPath, then, when the path does not exist, the first name in name order
// of its directory that differs from its last component only in case.
std::string ResolvePath(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Size in bytes, or -1.
int64_t FileSize(const std::string& path);
// Refuses a read-only file (no write permission for its owner).
bool DeleteFile(const std::string& path);
// A copy written beside its target under a temporary name of its own and
// given the target's name only by Place: until then the target is untouched,
// and a copy that fails or is discarded leaves nothing behind. The temporary
// file is created new (never an existing file, never through a link), and
// placing it replaces whatever has the target's name, a link itself and never
// what the link points to.
class TStagedCopy {
 public:
  TStagedCopy() = default;
  // Removes a copy that was not placed.
  ~TStagedCopy();
  TStagedCopy(const TStagedCopy&) = delete;
  TStagedCopy& operator=(const TStagedCopy&) = delete;

  // Copies the source (found without regard to case) into the target's
  // directory; the copy keeps the source's last-write time.
  bool Stage(const std::string& source, const std::string& target);
  // Gives the copy the target's name. targetAsWritten: the caller has found
  // the target's name in its directory (or that none differs from it only in
  // case), so no search is made.
  bool Place(bool targetAsWritten = false);
  void Discard();

  // Why Stage or Place failed: the file that failed and the system's text
  // ("/data/Charts/PP01.GIF: No space left on device").
  const std::string& Error() const { return error_; }
  // The source did not exist.
  bool SourceMissing() const { return sourceMissing_; }

 private:
  bool Fail(const std::string& path, int err);

  std::string target_, staged_, error_;
  bool sourceMissing_ = false;
};

// Copies and replaces the target through a staged copy.
bool CopyFile(const std::string& source, const std::string& target, bool targetAsWritten = false);
// The same; a failure says why in error, as TStagedCopy::Error.
bool CopyFile(const std::string& source, const std::string& target, std::string& error, bool targetAsWritten = false);
bool GetLastWriteTime(const std::string& path, FILETIME& lastWrite);
// Sets the last-write time (the system has no creation time to set).
bool SetLastWriteTime(const std::string& path, const FILETIME& lastWrite);
bool SetReadOnly(const std::string& path, bool readOnly);
// Whether the file, as written (backslashes mapped, no search for a name in
// another case), can be opened for writing; it is neither made nor changed.
bool CanOpenForWriting(const std::string& path);

// Whole-file reads and writes.
bool ReadFileBytes(const std::string& path, std::string& data);
bool WriteFileBytes(const std::string& path, const std::string& data);

// The files that the program writes into a directory of its own use are
// never written through a link at their name: they are made anew under a
// temporary name and renamed into place (a link there is replaced, its
// target left alone), or opened without following a link.

// A regular file without its owner's write permission (a link is none).
bool IsReadOnlyFile(const std::string& path);
// Makes a new hidden file ".tw-<kind>-..." in the directory, exclusively
// and without following a link, open for writing; its descriptor, or -1
// with errno set.
int CreateTemporaryFile(const std::string& dir, const std::string& kind, std::string& path);
// Renames the file over the target, unless the target is a read-only file,
// which a write would not change either; 0 or the errno.
int RenameIntoPlace(const std::string& from, const std::string& to);
// Removes the temporary files that a cut write left in the directory.
void RemoveTemporaryFiles(const std::string& dir);

// Replaces the file's content at once: the data is written to the name
// followed by ".tw-new" (made exclusively; what lies there goes first) and
// renamed into place, so a crash leaves the old content or the new one.
// Durable: on disk, directory entry included, when the call returns. A
// read-only file is left as it is.
enum class WriteResult { Written, NotCreated, NotWritten };
WriteResult ReplaceFile(const std::string& path, const std::string& data, bool durable);
// Appends lines to the file, made when missing. What follows its last line
// break (a line cut by a crash) goes first. A link or special file at its
// name is replaced by a new file. Durable as above. On failure error, when
// given, gets the system's text.
bool AppendLines(const std::string& path, const std::string& lines, bool durable, std::string* error = nullptr);
// Hands each line of the file to the function, without its line break, in
// bounded memory: a line longer than maxLength, and a last line without its
// break, are dropped. A missing file, and a link or special file at its name
// (never followed or waited for), have no lines. False, with the system's
// text in error when given, for a file that cannot be read (a directory, no
// permission).
bool ReadLines(const std::string& path, size_t maxLength, const std::function<void(const std::string&)>& line,
               std::string* error = nullptr);
// Whether AppendLines could write to the file now, as far as the file itself
// is concerned (a missing one could be made); the system's text in error.
bool CanAppendLines(const std::string& path, std::string& error);
// The directory's last change of its entries, in nanoseconds; -1 when it
// cannot be read.
int64_t DirectoryChangeStamp(const std::string& path);

// '*' and '?' wildcards, without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

struct TSearchRec {
  std::string Name;  // bare name as stored on disk
  int64_t Size = 0;
  FILETIME LastWrite;  // UTC
  TDateTime Time = 0;  // last-write time in local time, two-second resolution
  bool ReadOnly = false;
};

// Every entry matching "directory\mask" (or "directory/mask"), in name
// order; directories and hidden (dot) files are skipped. A missing directory
// gives nothing.
std::vector<TSearchRec> FindFiles(const std::string& pattern);
// Hands each entry that FindFiles gives to the function, in the directory's
// own order: one pass, nothing kept.
void EachFile(const std::string& pattern, const std::function<void(TSearchRec&)>& visit);
// The entry that FindFiles would give for one file (found without regard to
// case); false when there is no such regular, visible file.
bool FindFile(const std::string& path, TSearchRec& rec);

// The program file's name without its directory, cut after its first "."
// (a name without a dot gets one): "tidewell" gives "tidewell.".
std::string ProgramFileStem();

}  // namespace platform
