// The listing comparison with the download directory and the downloads.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <string_view>

#include "collection/TBBSmodule.h"
#include "commands/ReceivedLog.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
#include "shell/DateConversions.h"
#include "shell/Utils.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"

using namespace platform;

namespace {

// Bytes below 0x20 (NUL included) and DEL.
bool HasControlCharacter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The files of the download directory: read once per product, so that a
// listing of many entries costs one directory read, not one per entry.
class LocalFiles {
 public:
  struct File {
    std::string Key;  // the name upper-cased
    std::string Name;
    int64_t Size = 0;
    FILETIME LastWrite;
  };
  explicit LocalFiles(const std::string& dir) {
    EachFile(dir + "\\*", [this](TSearchRec& rec) {
      std::string key = UpperCase(rec.Name);
      files_.push_back({std::move(key), std::move(rec.Name), rec.Size, rec.LastWrite});
    });
    std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) {
      return a.Key != b.Key ? a.Key < b.Key : a.Name < b.Name;
    });
  }
  // The file of that name without regard to case; of several, the first in
  // name order.
  const File* Find(const std::string& name) const {
    const std::string key = UpperCase(name);
    const auto it = std::lower_bound(files_.begin(), files_.end(), key,
                                     [](const File& f, const std::string& k) { return f.Key < k; });
    return it != files_.end() && it->Key == key ? &*it : nullptr;
  }

 private:
  std::deque<File> files_;  // by upper-cased name, then by name
};

}  // namespace

void TBBSmodule::ParseListingTime(const std::string& text, FILETIME& time) {
  const DateTimeParts now = DecodeDateTime(Now());
  // The first three words, split at runs of blanks; a missing word is empty.
  std::string_view words[3];
  for (size_t i = 0, k = 0; k < 3; ++k) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    words[k] = std::string_view(text).substr(start, i - start);
  }
  const auto number = [](std::string_view word) { return StrToInt(std::string(word)); };
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int month = now.Month;
  if (words[0].size() >= 3) {
    char abbreviation[3];
    for (int c = 0; c < 3; ++c)
      abbreviation[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][c])));
    for (int m = 0; m < 12; ++m)
      if (std::string_view(abbreviation, 3) == kMonths[m]) month = m + 1;
  }
  const int day = words[1].empty() ? now.Day : number(words[1]);
  int year = now.Year, hour = now.Hour, minute = now.Minute;
  const std::string_view third = words[2];
  if (third.find(':') != std::string_view::npos) {
    const std::string_view h = third.substr(0, 2);
    const std::string_view mi = third.size() > 3 ? third.substr(3, 2) : std::string_view();
    hour = h.empty() ? now.Hour : number(h);
    minute = mi.empty() ? now.Minute : number(mi);
    // A date in the future belongs to last year. In 64 bits: the day of a
    // text that is no listing line may be any integer.
    const auto stamp = [](int64_t mo, int64_t d, int64_t hr, int64_t mn) {
      return mo * 1000000 + d * 10000 + hr * 100 + mn;
    };
    if (stamp(month, day, hour, minute) > stamp(now.Month, now.Day, now.Hour, now.Minute)) --year;
  } else {
    year = third.empty() ? now.Year : number(third);
  }
  // A date that a file time cannot hold compares as the earliest time.
  if (!MakeFileTime(year, month, day, hour, minute, 0, time)) time = FILETIME();
}

void TBBSmodule::ipwFTPDirList(TObject*, const std::string&, const std::string& FileName, bool IsDir, int64_t FileSize,
                               const std::string& FileTime) {
  WatchDogTicks = 0;
  if (FileName.empty() || FileName[0] == '.') return;
  // A listed name becomes a local file name and is shown to the user: one
  // that would leave the download directory, holds a control character or
  // does not fit the entry is skipped, never cut.
  if (FileName.find_first_of("/\\") != std::string::npos || HasControlCharacter(FileName) ||
      FileName.size() > RemoteFileEntry::kNameLimit)
    return;
  try {
    FILETIME time;
    ParseListingTime(FileTime, time);
    ListEntries->Add(LowerCase(FileName), static_cast<int32_t>(FileSize), time, IsDir);
  } catch (const Exception& e) {
    // Raised by the listing's caller once the action has returned.
    if (listError_.empty()) listError_ = e.Message;
  }
}

void TBBSmodule::ipwFTPPITrail(TObject*, int Direction, const std::string& Message) {
  if (Direction == 2) LogMessage(Message, 30);
}

void TBBSmodule::ipwFTPTransfer(TObject*, int64_t BytesTransferred) {
  // Counted over the files of a collection, so that a run of small files is
  // as alive as one large file; a byte now and then is not.
  watchDogBytes_ += std::max<int64_t>(BytesTransferred - transferTotal_, 0);
  transferTotal_ = BytesTransferred;
  if (watchDogBytes_ >= kWatchDogAliveBytes) {
    WatchDogTicks = 0;
    watchDogBytes_ = 0;
  }
  frmCommBBS->SetProgressPosition(static_cast<int>(BytesTransferred));
}

void TBBSmodule::ProcessDirList(std::string product) {
  LogMessage("ProcessDirList " + product, 30);
  ClearEntryList(GetEntries.get());
  // Without a download directory nothing is fetched (the start of the
  // collection has said so).
  if (TempDir.empty()) return;
  product = LowerCase(product);
  std::string line;
  Queue()->Get(QueueIndex, line);
  const bool last = UpperCase(GetWord(line, 2)) == "LAST";
  bool found = false;

  // The download directory is read on a thread of its own while the server
  // prepares the listing; it touches nothing else.
  const std::shared_future<LocalFiles> local =
      std::async(std::launch::async | std::launch::deferred, [dir = TempDir] { return LocalFiles(dir); }).share();
  bool pass = !frmCommBBS->Closing;
  while (pass && !Stopping()) {
    pass = false;
    if (MakeDirList(product)) {
      const std::string present = "File already present: " + product;
      for (const RemoteFileEntry& e : *ListEntries) {
        if (Stopping()) break;
        const LocalFiles::File* copy = local.get().Find(e.Name);
        if (!copy) {
          GetEntries->push_back(&e);
          LogMessage(std::string("Adding new: ") + e.Name, 30);
        } else if (CompareFileTime(e.Time, copy->LastWrite) != 0 ||
                   e.Size != static_cast<int32_t>(copy->Size & 0xFFFFFFFF)) {
          GetEntries->push_back(&e);
          LogMessage(std::string("Adding res: ") + e.Name, 30);
        } else {
          LogMessage(present, 0);
          found = true;
        }
      }
    }
    if (!last) {
      LastCount = 0;
    } else if (GetEntries->empty() && !found) {
      --LastCount;
      LastTime = LastTime - LastStep;
      if (LastCount > 0 && Queue()->Get(QueueIndex, line)) {
        Product = SubstituteDate(GetWord(line, 3), LastTime);
        product = LowerCase(Product);
        pass = true;
      }
    }
  }

  // The chosen names are listed on disk, in one write, before the first of
  // them is fetched: a program killed at any later moment has what it left
  // deleted and fetched again. A download counts as present only once its
  // time is stamped, after that.
  std::vector<std::string> chosen;
  for (const RemoteFileEntry* e : *GetEntries) chosen.push_back(e->Name);
  const bool listed = ReceivedLog::Add(TempDir, chosen);
  std::string unlisted;
  if (!listed) {
    const int err = errno;
    unlisted = ReceivedLog::Problem(TempDir);
    if (unlisted.empty()) unlisted = std::strerror(err);
  }
  size_t tried = 0;
  for (const RemoteFileEntry* e : *GetEntries) {
    if (Stopping()) break;
    ++tried;
    const std::string name = e->Name;
    // A local copy whose name differs in case is replaced under its name.
    const LocalFiles::File* copy = local.get().Find(name);
    const std::string target = MapPath(TempDir + "\\" + (copy ? copy->Name : name));
    LogMessage("Collect file: " + name, 0);
    try {
      if (!listed)
        throw EInOutError("the received list " + TempDir + "\\" + ReceivedLog::FileName +
                          " cannot be written: " + unlisted);
      frmCommBBS->SetFileLabel(name);
      frmCommBBS->SetProgressMax(e->Size);
      frmCommBBS->SetProgressPosition(0);
      ipwFTP->SetRemoteFile(name);
      ipwFTP->SetLocalFile(target);
      transferTotal_ = 0;
      ipwFTP->SetAction(ftpDownload);
      if (LastReplyIsAbort()) throw EIPWCore("Aborted");
      LogMessage("File received: " + name, 0);
      frmCommBBS->ReceivedFiles->Add(name);
      found = true;
      if (CanOpenForWriting(target)) {
        const std::string shown = TempDir + "\\" + name;
        if (SetLastWriteTime(target, e->Time))
          LogMessage("Setting file time of " + shown, 30);
        else
          LogMessage("Error Setting file time of " + shown, 30);
      }
    } catch (const Exception& e) {
      LogMessage("Error while collecting file: " + name + ": " + e.Message, 0);
      DeleteFile(target);
      if (listed) ReceivedLog::Done(TempDir, name);
    }
    ResetProgress();
  }
  // What a close left unfetched is not pending either.
  if (listed)
    for (size_t i = tried; i < chosen.size(); ++i) ReceivedLog::Done(TempDir, chosen[i]);

  // A product that was there but could not be fetched is not "not present".
  if (!Stopping() && !found && GetEntries->empty()) {
    std::string stem = LowerCase(Product);
    stem = stem.substr(0, stem.find('.'));
    LogMessage("File not present: " + stem, 0);
  }
}
