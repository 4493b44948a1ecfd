#pragma once
// The FTP collection module: collection settings, the connect phase with its
// timers, the queue walk, the listing comparison and the downloads.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/app/TObject.h"
#include "platform/app/Timer.h"
#include "platform/files/Files.h"
#include "platform/ftp/TipwFTP.h"
#include "platform/locale/DateTime.h"

// One entry of a long directory listing; its name lies in the store of the
// list that holds the entry.
struct RemoteFileEntry {
  static constexpr size_t kNameLimit = 259;
  const char* Name = "";  // lower-cased, NUL-terminated, at most kNameLimit characters
  int32_t Size = 0;
  platform::FILETIME Time;
  uint8_t IsDir = 0;
};

// The entries of a listing in listing order, their names in blocks of text,
// so that an entry costs little more than its name. An entry stays where it
// is until the list is emptied.
class TEntryList {
 public:
  TEntryList() = default;
  // The entries point into the list's own blocks.
  TEntryList(const TEntryList&) = delete;
  TEntryList& operator=(const TEntryList&) = delete;
  // The name (at most kNameLimit characters) is copied into the list.
  void Add(const std::string& name, int32_t size, platform::FILETIME time, bool isDir);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const RemoteFileEntry& front() const { return entries_.front(); }
  const RemoteFileEntry& back() const { return entries_.back(); }
  std::deque<RemoteFileEntry>::const_iterator begin() const { return entries_.begin(); }
  std::deque<RemoteFileEntry>::const_iterator end() const { return entries_.end(); }
  void clear();

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  std::deque<RemoteFileEntry> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = kBlockSize;  // of the last block
};

// The entries chosen for download: entries of ListEntries, not copies.
using TEntryChoice = std::vector<const RemoteFileEntry*>;

class TMailbox;

// One instance, owned by the main window, which the global BBSmodule mirrors.
class TBBSmodule : public platform::TObject {
 public:
  explicit TBBSmodule(platform::TObject* owner);
  ~TBBSmodule() override;
  TBBSmodule(const TBBSmodule&) = delete;
  TBBSmodule& operator=(const TBBSmodule&) = delete;

  // Components, owned by the module.
  std::unique_ptr<platform::TTimer> DialTimer;      // kDialInterval, off
  std::unique_ptr<platform::TTimer> WatchDogTimer;  // kWatchDogInterval, off
  std::unique_ptr<platform::TipwFTP> ipwFTP;

  // Members.
  int32_t QueueIndex = 0;
  int32_t WatchDogTicks = 0;
  bool ObsDirPresent = false;
  bool TextDirPresent = false;
  bool TableDirPresent = false;
  std::string RemoteRoot;
  int32_t CurrentDirId = 0;
  // Owned by the module; GetEntries points into ListEntries.
  std::unique_ptr<TEntryList> ListEntries;
  std::unique_ptr<TEntryChoice> GetEntries;
  std::string FtpUser;
  std::string FtpPassword;  // in memory only
  std::string Product;
  std::string ProxyServer;
  bool PassiveMode = false;
  platform::TDateTime LastTime = 0;
  platform::TDateTime LastStep = 0;
  int32_t LastCount = 0;
  std::string TempDir;
  int32_t Attempts = 0;
  bool SessionActive = false;

  // The data server's host (build setting, overridden for test deployments).
  static std::string DataServerHost();
  static int DataServerPort();

  // Connect attempts of one collection; the next dial timer tick ends it.
  static constexpr int32_t kConnectAttempts = 3;
  // What a failed logon sets Attempts to: no further attempt.
  static constexpr int32_t kAttemptsBlocked = 5;
  // From a collection's start, and from a failed attempt, to the next attempt.
  static constexpr std::chrono::milliseconds kDialInterval{10000};
  // The countdown before every attempt after the first, a second a step.
  static constexpr std::chrono::seconds kRetryCountdown{10};

  static constexpr std::chrono::milliseconds kWatchDogInterval{1000};
  // Watchdog ticks without activity after which the running action is
  // aborted: three minutes.
  static constexpr int32_t kWatchDogSpan = 180;
  // Bytes that a download must receive within the watchdog's span to count
  // as alive. Far below any real line (a 2400 bit/s modem moves some 40 KB in
  // the span, a dial-up line of several KB/s 500 KB and more) and far above a
  // server that trickles (one byte every 30 s is 6 bytes in the span).
  static constexpr int64_t kWatchDogAliveBytes = 1024;

  // Connect phase and watchdog.
  void DialTimerTimer(platform::TObject* Sender);
  void ConnectToServer();
  bool TryAgain(std::chrono::seconds countdown);
  void BlockRetries() { Attempts = kAttemptsBlocked; }
  void WatchDogTimerTimer(platform::TObject* Sender);
  void LogMessage(const std::string& text, int32_t level);
  // Emptying ListEntries empties GetEntries too: it points into it.
  void ClearEntryList(TEntryList* list);
  void ClearEntryList(TEntryChoice* list);
  void ResetProgress();
  bool LastReplyIsAbort();
  bool RemoteDirPresent(const std::string& name);
  // Ends the running FTP action (the close query's abort).
  void AbortAction();

  // Queue walk and product directories.
  struct ProductDir {
    const char* code;  // lower case
    const char* label;
    const char* subDir;         // below the logon directory
    bool TBBSmodule::*present;  // optional directory: used only when present
    int id;
  };
  // The server directory of each product code.
  static std::span<const ProductDir> ProductDirs();
  void ProcessQueue();
  int SelectProductDir(const std::string& name, std::string& subDir);
  bool MakeDirList(const std::string& product);

  // Listing comparison and downloads.
  void ProcessDirList(std::string product);
  void ipwFTPDirList(platform::TObject* Sender, const std::string& DirEntry, const std::string& FileName, bool IsDir,
                     int64_t FileSize, const std::string& FileTime);
  void ipwFTPPITrail(platform::TObject* Sender, int Direction, const std::string& Message);
  void ipwFTPTransfer(platform::TObject* Sender, int64_t BytesTransferred);
  static void ParseListingTime(const std::string& text, platform::FILETIME& time);

  // The current time floored to an interval of hours (counted from
  // midnight; kept when 0) and minutes (0 when 0), seconds dropped.
  static platform::TDateTime FlooredTime(platform::TDateTime now, int hours, int minutes);

 private:
  TMailbox* Queue() const;
  bool AbortLineQueued() const;
  // The walk's long steps end early: the program closes, or an ABORT line
  // waits (AbortCheck, before the next product, then empties the queue).
  bool Stopping() const;
  // A failure ends the walk: the queue is emptied, unless the ABORT line
  // that waits there caused it.
  void EndWalk();
  // Runs a long listing; a listing line that could not be read fails it.
  void ListDirectory();
  void EvaluateInterval(const std::string& line);
  // Says once, at level 0, why a dial-up profile that is set cannot be
  // dialled; nothing for an empty reason or without a profile.
  void ReportDialingUnavailable(const std::string& reason);
  bool dialingReported_ = false;
  std::string listError_;
  bool abortQueued_ = false;  // seen during the running walk
  // Bytes received since the watchdog count was last reset, and the running
  // total last reported for the file being received.
  int64_t watchDogBytes_ = 0;
  int64_t transferTotal_ = 0;
};

// The collection module; owned by the main window (made by its constructor,
// deleted by its close), null before and after.
extern TBBSmodule* BBSmodule;
