// The command loop, the command language, the end of a collection and the
// removal of aged files: methods of the main window.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>

#include "collection/TBBSmodule.h"
#include "commands/DirectoryIndex.h"
#include "commands/ProductDispatch.h"
#include "commands/ReceivedLog.h"
#include "commands/UnpackedFiles.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/db/Database.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
#include "platform/zip/UnZipper.h"
#include "shell/Standard.h"
#include "shell/Utils.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"

using namespace platform;

namespace {

// The ages beyond which Delrel removes files: the download directory's
// archives at the start of every collection, the archive directory's before
// every copy into it (seven days), and every unpacked file before a
// processing run.
constexpr std::chrono::hours kDownloadedArchiveAge{24};
constexpr std::chrono::hours kCopiedArchiveAge{168};
constexpr std::chrono::hours kUnpackedFileAge{0};

}  // namespace

// One command per tick. The timer never starts a tick while the previous one
// is still running (a tick that lets messages run is not entered again), and
// a close asked for during a tick waits until the tick has returned.
void TfrmCommBBS::Command(TObject* Sender) {
  if (CloseRequested || !FromPresentation) return;
  CloseDeferral busy;
  std::string line;
  if (FromPresentation->Get(0, line)) AbortCheck();
  if (!FromPresentation->Get(0, line)) return;
  const std::string shown = MaskedLine(line);
  AddToLog("Command: " + shown, 5);
  try {
    const std::string word = UpperCase(GetWord(line, 1));
    if (word == "BBS") {
      CommandBBS(line);
    } else if (word == "MINI" || word == "MEET") {
      CommandNotImplemented();
      FromPresentation->Delete(0);
    } else if (word == "ABORT") {
      FromPresentation->Delete(0);
    } else if (word == "EXIT") {
      FromPresentation->Delete(0);
      AfsluitenClick(Sender);
    } else {
      UnknownCommand();
      FromPresentation->Delete(0);
    }
  } catch (const Exception& e) {
    // The handler has put its state right; the error goes to the display of
    // unhandled errors and the closing trace is not written.
    Application::HandleException(e);
    return;
  }
  AddToLog("Command: " + shown + "...", 20);
}

bool TfrmCommBBS::AbortCheck() {
  AddToLog("AbortCheck:", 40);
  bool abort = false, exit = false;
  std::string line;
  for (int i = 0; FromPresentation && FromPresentation->Get(i, line); ++i) {
    const std::string word = UpperCase(GetWord(line, 1));
    if (word == "ABORT") abort = true;
    if (word == "EXIT") exit = true;
  }
  if (abort) {
    FromPresentation->Clear();
    if (exit) FromPresentation->Post("Exit");
  }
  AddToLog("AbortCheck: ...", 40);
  return abort;
}

// A full command queue never loses an ABORT or EXIT line. The head is in use
// (the tick's line, the queue walk's product) and the indexes near it must
// not move, so such a line takes the place of the newest line behind the head
// that is neither ABORT nor EXIT. Behind a head with only ABORT and EXIT
// lines, it is dropped when a line of its word is queued already (AbortCheck
// gives the same result); otherwise it replaces the newest of the others.
int TfrmCommBBS::MakeRoomForAbortOrExit(const TStringList& queue, int, const std::string& line) {
  auto word = [](const std::string& l) { return UpperCase(GetWord(l, 1)); };
  const std::string kind = word(line);
  if (kind != "ABORT" && kind != "EXIT") return -1;
  for (int i = queue.Count() - 1; i >= 1; --i) {
    const std::string w = word(queue[i]);
    if (w != "ABORT" && w != "EXIT") return i;
  }
  for (int i = 0; i < queue.Count(); ++i)
    if (word(queue[i]) == kind) return -1;
  return queue.Count() - 1;
}

void TfrmCommBBS::UnknownCommand() {
  const std::string head = CommandQueue.Empty() ? std::string() : CommandQueue[0];
  AddToLog("Unknown command received from Olvarine: " + MaskedLine(head), 0);
}

void TfrmCommBBS::CommandNotImplemented() {
  const std::string head = CommandQueue.Empty() ? std::string() : CommandQueue[0];
  AddToLog("Command not implemented: " + MaskedLine(head), 0);
}

void TfrmCommBBS::CommandBBS(const std::string& line) {
  const std::string word = UpperCase(GetWord(line, 2));
  if (word == "SET") {
    Timer->SetEnabled(false);
    CommandBBSSet(line);
  } else if (word == "GET") {
    CommandBBSGet(line);
  } else if (word == "LAST") {
    CommandBBSLast(line);
  } else if (word == "OPEN") {
    try {
      CommandBBSOpen(line);
    } catch (...) {
      FromPresentation->Delete(0);
      throw;
    }
    FromPresentation->Delete(0);
  } else {
    CommandNotImplemented();
    FromPresentation->Delete(0);
  }
}

void TfrmCommBBS::CommandBBSSet(const std::string& line) {
  const std::string key = UpperCase(GetWord(line, 3));
  bool ftpMode = false;
  if (key == "PHONE") {
    BBSmodule->FtpUser = GetWord(line, 5);
    BBSmodule->FtpPassword = GetWord(line, 6);
  } else if (key == "PROXYSERVER") {
    BBSmodule->ProxyServer = GetWord(line, 4);
  } else if (key == "FTPMODE") {
    BBSmodule->PassiveMode = false;
    if (UpperCase(GetWord(line, 4)) == "PASSIVE") BBSmodule->PassiveMode = true;
    ftpMode = true;
  } else if (key == "TEMPDIR") {
    BBSmodule->TempDir = GetWord(line, 4);
    HandleUnprocessed();
  } else if (key == "SOURCEDIR") {
    // Accepted; nothing reads it.
  } else if (key == "DESTDIR") {
    DestDir = GetWord(line, 4);
    if (UpperCase(DestDir) == UpperCase(BBSmodule->TempDir)) DestDir = "";
  } else {
    CommandNotImplemented();
  }
  FromPresentation->Delete(0);
  Timer->SetEnabled(true);
  if (ftpMode) AddToLog(BBSmodule->PassiveMode ? "FTP mode passive" : "FTP mode normal ", 30);
}

void TfrmCommBBS::CommandBBSGet(const std::string& line) {
  if (!Timer->Enabled()) return;
  AddToLog("CommandBBSGet: " + MaskedLine(line), 5);
  Timer->SetEnabled(false);
  SetButtons(false, true);
  Delrel(BBSmodule->TempDir, "*.zip", kDownloadedArchiveAge);
  CheckDownloadDirectory();
  BBSmodule->Attempts = 0;
  BBSmodule->DialTimer->SetEnabled(true);
  AddToLog("CommandBBSGet: " + MaskedLine(line) + "...", 20);
}

void TfrmCommBBS::CommandBBSLast(const std::string& line) {
  if (!Timer->Enabled()) return;
  AddToLog("CommandBBSLast: " + MaskedLine(line), 5);
  int32_t hours = 0, minutes = 0, count = 0;
  TDateTime step = 0;
  try {
    hours = StrToInt(GetWord(line, 4));
    minutes = StrToInt(GetWord(line, 5));
    count = StrToInt(GetWord(line, 6));
    step = EncodeTime(hours, minutes, 0, 0);
  } catch (const Exception&) {
    FromPresentation->Delete(0);
    throw;
  }
  Timer->SetEnabled(false);
  SetButtons(false, true);
  Delrel(BBSmodule->TempDir, "*.zip", kDownloadedArchiveAge);
  CheckDownloadDirectory();
  BBSmodule->Product = GetWord(line, 3);
  BBSmodule->LastCount = count;
  BBSmodule->LastStep = step;
  BBSmodule->LastTime = TBBSmodule::FlooredTime(Now(), hours, minutes);
  BBSmodule->Attempts = 0;
  BBSmodule->DialTimer->SetEnabled(true);
  AddToLog("CommandBBSLast: " + MaskedLine(line) + "...", 20);
}

// Said once at the start of a collection: without a download directory, or
// with a list of received names that cannot be used, nothing is fetched.
void TfrmCommBBS::CheckDownloadDirectory() {
  const std::string& dir = BBSmodule->TempDir;
  if (dir.empty()) {
    AddToLog("No download directory set", 0);
    return;
  }
  const std::string problem = ReceivedLog::Problem(dir);
  if (!problem.empty())
    AddToLog("Cannot use the list of received files " + dir + "\\" + ReceivedLog::FileName + ": " + problem, 0);
}

void TfrmCommBBS::CommandBBSOpen(const std::string& line) {
  const std::string dbName = GetWord(line, 4);
  const std::string dataDir = GetWord(line, 5);
  // The old module goes first: a new one that cannot be made leaves none.
  DbModule.reset();
  DbModule = std::make_unique<TVarnholdeDbModule>(this, dataDir, dbName);
  // Between collections the database stays closed.
  DbModule->VarnholdeDatabase->Close();
}

void TfrmCommBBS::CommandBBSStop(TMessage&) {
  if (Processing || Closing) return;
  Processing = true;
  AddToLog("CommandBBSStop", 5);
  SetProgressPosition(0);
  SetFileLabel("");
  if (BBSmodule) BBSmodule->WatchDogTimer->SetEnabled(false);
  AddToLog("Data collection completed " + TimeToStr(Now()), 0);
  bool result = false;
  std::exception_ptr error;
  if (DbModule) {
    try {
      if (!DbModule->VarnholdeDatabase->Connected()) DbModule->VarnholdeDatabase->Open();
      result = BBSProcessFiles();
    } catch (...) {
      error = std::current_exception();
      result = false;
    }
    try {
      DbModule->VarnholdeDatabase->Close();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (Timer) Timer->SetEnabled(true);
  SetButtons(true, false);
  AbortCheck();
  AddToLog("CommandBBSStop...", 20);
  const std::string time = TimeToStr(Now());
  if (result)
    AddToLog("Data collection and processing completed " + time, 0);
  else
    AddToLog(std::string("No data collected") + " (" + time + ") ", 0);
  Processing = false;
  if (Closing) PostMessage(this, WM_CLOSE);
  if (error) std::rethrow_exception(error);
}

void TfrmCommBBS::Delrel(const std::string& directory, const std::string& mask, std::chrono::hours age) {
  const int64_t hours = age.count();
  AddToLog("Delrel: " + directory + "\\" + mask + " " + IntToStr(hours), 5);
  const TDateTime now = Now();
  AddToLog(DateToStr(now) + " " + TimeToStr(now), 40);
  const TDateTime cutoff = now - (hours / 24) - (hours % 24) / HoursPerDay;
  AddToLog(DateToStr(cutoff) + " " + TimeToStr(cutoff), 40);
  // Without a directory nothing is searched (the pattern would name the root).
  if (!directory.empty()) {
    const int64_t cutoffMs = std::llround(cutoff * MSecsPerDay);
    const std::shared_ptr<TDirectoryIndex> index = DelrelIndex(directory, mask);
    index->Refresh();
    if (DebugLevel >= 40) {
      // Every entry is listed, as the directory search yields it.
      std::vector<TSearchRec> entries;
      entries.reserve(index->Entries().size());
      for (const auto& entry : index->Entries()) entries.push_back(entry.second);
      for (const TSearchRec& rec : entries) {
        AddToLog(DateToStr(rec.Time) + " " + TimeToStr(rec.Time) + " " + rec.Name, 40);
        if (TDirectoryIndex::TimeMs(rec) < cutoffMs) {
          AddToLog("Delete " + directory + "\\" + rec.Name, 40);
          if (DeleteFile(directory + "\\" + rec.Name)) index->Remove(rec.Name);
        }
      }
    } else {
      // Unlisted lines need no work: only what is old is looked at.
      for (const std::string& name : index->OlderThan(cutoffMs))
        if (DeleteFile(directory + "\\" + name)) index->Remove(name);
    }
    index->Settle();
  }
  AddToLog("Delrel: ...", 20);
}

std::shared_ptr<TDirectoryIndex> TfrmCommBBS::DelrelIndex(const std::string& directory, const std::string& mask) {
  if (!keepDelrelIndexes_) return std::make_shared<TDirectoryIndex>(directory, mask);
  for (const auto& index : delrelIndexes_)
    if (MapPath(index->Directory()) == MapPath(directory) && index->Mask() == mask) return index;
  delrelIndexes_.push_back(std::make_shared<TDirectoryIndex>(directory, mask));
  return delrelIndexes_.back();
}

void TfrmCommBBS::NoteCopy(const std::string& directory, const std::string& name) {
  for (const auto& index : delrelIndexes_) {
    if (MapPath(index->Directory()) != MapPath(directory)) continue;
    if (index->Covers(directory, name)) index->Update(name);
    index->Settle();
  }
}

void TfrmCommBBS::HandleUnprocessed() {
  const std::string dir = BBSmodule->TempDir;
  if (dir.empty()) return;
  // Names that this program still holds are processed at its next end of
  // collection.
  std::vector<std::string> held = ReceivedFiles ? ReceivedFiles->Items() : std::vector<std::string>();
  for (const std::string& name : ReceivedLog::Listed(dir)) {
    const auto it = std::find(held.begin(), held.end(), name);
    if (it != held.end()) {
      held.erase(it);
      continue;
    }
    // A name listed before its download began has no file when the download
    // never got under way.
    if (FileExists(dir + "\\" + name)) {
      DeleteFile(dir + "\\" + name);
      AddToLog("Non processed file: " + name, 0);
    }
    ReceivedLog::Done(dir, name);
  }
  ReceivedLog::Compact(dir);
  RemoveTemporaryFiles(dir);
}

namespace {

const DispatchRow kDispatch[] = {
    {"WK", "Processing text short range  (", &TVarnholdeDbModule::ImportText, 0},
    {"WL", "Processing text medium range (", &TVarnholdeDbModule::ImportText, 1},
    {"TK", "Processing table hourly forecast (", &TVarnholdeDbModule::ImportStationTable, 2},
    {"TM", "Processing table 3-hourly forecast (", &TVarnholdeDbModule::ImportStationTable, 3},
    {"TL", "Processing table daily forecast (", &TVarnholdeDbModule::ImportStationTable, 4},
    {"OB", "Processing observations (", &TVarnholdeDbModule::ImportStationTable, 18},
    {"RN", "Processing radar image (", &TVarnholdeDbModule::ImportRadar, 24},
    {"RD", "Processing radar image (", &TVarnholdeDbModule::ImportRadar, 25},
    {"RG", "Processing radar image (", &TVarnholdeDbModule::ImportRadar, 26},
    {"EI", "Processing satellite infrared (", &TVarnholdeDbModule::ImportSatellite, 10},
    {"EV", "Processing satellite visible (", &TVarnholdeDbModule::ImportSatellite, 11},
    {"PP", "Processing pressure map (", &TVarnholdeDbModule::ImportChart, 12},
    {"RR", "Processing precipitation map (", &TVarnholdeDbModule::ImportChart, 13},
    {"PR", "Processing precipitation map (", &TVarnholdeDbModule::ImportChart, 17},
    {"TN", "Processing temperature map minimum (", &TVarnholdeDbModule::ImportChart, 15},
    {"TX", "Processing temperature map maximum (", &TVarnholdeDbModule::ImportChart, 16},
};

}  // namespace

std::span<const DispatchRow> ProductDispatch() { return kDispatch; }

namespace {

// From the last "." to the end; "" without a dot.
std::string ExtractFileExt(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

char ThirdChar(const std::string& name) { return name.size() > 2 ? name[2] : '\0'; }

// Within each group of names that share their first two characters, the
// names whose third character is not "0" come first when the group starts
// with a "0" and ends above "1".
void ReorderGroups(TStringList& list) {
  int first = 0;
  while (first < list.Count()) {
    int last = first;
    const std::string key = list[first].substr(0, 2);
    while (last + 1 < list.Count() && list[last + 1].substr(0, 2) == key) ++last;
    if (ThirdChar(list[first]) == '0' && static_cast<unsigned char>(ThirdChar(list[last])) > '1') {
      for (int moves = 0; moves < last - first && ThirdChar(list[last]) != '0'; ++moves) {
        std::string name = list[last];
        list.Delete(last);
        list.Insert(first, std::move(name));
      }
    }
    first = last + 1;
  }
}

}  // namespace

bool TfrmCommBBS::UnpackArchive(const std::string& name, Unpacked& unpacked) {
  const std::string tempDir = BBSmodule->TempDir;
  const std::string archive = tempDir + "\\" + name;
  unpacked = Unpacked();
  try {
    AbUnZipper->SetFileName(archive);
    AbUnZipper->SetBaseDirectory(tempDir);
    try {
      AbUnZipper->ExtractFiles("*.*");
    } catch (...) {
      unpacked.written = AbUnZipper->Written();
      throw;
    }
    unpacked.written = AbUnZipper->Written();
    const std::vector<TAbUnZipper::RefusedEntry> refused = AbUnZipper->Refused();
    AbUnZipper->CloseArchive();
    AbUnZipper->SetFileName("");
    for (const TAbUnZipper::RefusedEntry& entry : refused) {
      const std::string skipped = "Entry " + entry.Name + " of " + name + " skipped: " + entry.Reason;
      AddToLog(std::string("Error") + ": " + skipped, 0);
      unpacked.skipped.emplace_back(entry.Name, skipped);
      if (entry.Retry) unpacked.refetch = true;
    }
    if (!DestDir.empty()) {
      Delrel(DestDir, "*.zip", kCopiedArchiveAge);
      AddToLog("Trying to copy file " + archive, 30);
      // The clean-up has just read the archive directory: the copy's name
      // there (as written, or as an earlier copy spelled it) is known.
      std::string target = name;
      bool known = false;
      if (keepDelrelIndexes_) {
        const std::shared_ptr<TDirectoryIndex> index = DelrelIndex(DestDir, "*.zip");
        known = index->Covers(DestDir, name);
        if (known) {
          index->Refresh();
          index->Find(name, target);
        }
      }
      const bool copied = ShellCopyFile(this, archive, DestDir + "\\" + target, true, known);
      NoteCopy(DestDir, target);
      if (copied) AddToLog("File " + archive + " copied", 30);
    }
  } catch (const Exception& e) {
    AddToLog(std::string("Error") + ": " + e.Message, 0);
    AbUnZipper->CloseArchive();
    AbUnZipper->SetFileName("");
    // A new transfer would bring the same refused archive again.
    if (!dynamic_cast<const EZipRefused*>(&e)) DeleteFile(archive);
    // Nothing of a refused archive stays behind.
    for (const std::string& file : unpacked.written) DeleteFile(tempDir + "\\" + file);
    unpacked = Unpacked();
    return false;
  }
  return true;
}

namespace {

std::string NotImported(const std::string& base, const std::string& reason) {
  return std::string("Error") + ": " + "Product " + base + " not imported: " + reason;
}

// The archives of one processing run whose processing is not over, and the
// info files that each of them wrote. An archive's processing is over when
// every info file it wrote has been dispatched; its durable listing then
// goes. An archive that leaves the download directory is fetched again by a
// later collection.
class RunArchives {
 public:
  explicit RunArchives(std::string tempDir) : tempDir_(std::move(tempDir)) {}

  void Unpacked(const std::string& archive, const std::vector<std::string>& written) {
    open_.push_back(archive);
    for (const std::string& file : written) {
      if (!MatchesMask(file, "*.inf")) continue;
      // A later archive's file replaces an earlier one's.
      const std::string key = UpperCase(file);
      const auto it = owner_.find(key);
      if (it != owner_.end()) --pending_[it->second];
      owner_[key] = archive;
      ++pending_[archive];
    }
  }
  // Archives that wrote no info file still in use are done.
  void FinishIdle() {
    std::vector<std::string> idle;
    for (const std::string& a : open_)
      if (pending_[a] <= 0 && std::find(idle.begin(), idle.end(), a) == idle.end()) idle.push_back(a);
    for (const std::string& a : idle) Finish(a);
  }
  // The archive that wrote the info file, "" when none of this run did.
  std::string ArchiveOf(const std::string& info) const {
    const auto it = owner_.find(UpperCase(info));
    return it == owner_.end() ? std::string() : it->second;
  }
  void Dispatched(const std::string& info) {
    const auto it = owner_.find(UpperCase(info));
    if (it == owner_.end()) return;
    const std::string archive = it->second;
    owner_.erase(it);
    if (--pending_[archive] <= 0 && IsOpen(archive)) Finish(archive);
  }
  // The archive leaves the download directory.
  void Drop(const std::string& archive) {
    if (!IsOpen(archive)) return;
    DeleteFile(tempDir_ + "\\" + archive);
    Finish(archive);
  }
  void DropAll() {
    while (!open_.empty()) Drop(std::string(open_.front()));
  }

 private:
  bool IsOpen(const std::string& archive) const {
    return std::find(open_.begin(), open_.end(), archive) != open_.end();
  }
  void Finish(std::string archive) {  // by value: it may name an element that goes
    for (auto it = open_.begin(); it != open_.end();) {
      if (*it == archive) {
        ReceivedLog::Done(tempDir_, archive);
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::string tempDir_;
  std::vector<std::string> open_;             // an archive received twice stands twice
  std::map<std::string, std::string> owner_;  // upper-cased info file -> archive
  std::map<std::string, int> pending_;
};

}  // namespace

void TfrmCommBBS::RemoveUnpacked(const std::string& tempDir) {
  const int64_t nowMs = std::llround(Now() * MSecsPerDay);
  std::vector<std::string> kept;
  for (const std::string& name : UnpackedFiles::Listed(tempDir)) {
    // A download of this collection under the same name is not touched.
    const bool received = std::any_of(ReceivedFiles->Items().begin(), ReceivedFiles->Items().end(),
                                      [&](const std::string& r) { return SameText(r, name); });
    TSearchRec rec;
    if (received || !FindFile(tempDir + "\\" + name, rec)) continue;
    // As the clean-up masks have it: a file dated after this moment stays.
    if (TDirectoryIndex::TimeMs(rec) < nowMs) {
      AddToLog("Delete " + tempDir + "\\" + rec.Name, 40);
      if (DeleteFile(tempDir + "\\" + rec.Name)) continue;
    }
    kept.push_back(name);
  }
  UnpackedFiles::Keep(tempDir, kept);
}

bool TfrmCommBBS::BBSProcessFiles() {
  AddToLog("BBSProcessFiles: ", 5);
  bool result = false;
  const std::string tempDir = BBSmodule->TempDir;
  for (const char* mask : {"*.inf", "*.bin", "*.txt", "*.shw", "*.jpg"}) Delrel(tempDir, mask, kUnpackedFileAge);
  // Without a download directory nothing is unpacked or searched; what was
  // received waits for one.
  if (tempDir.empty()) {
    AddToLog("BBSProcessFile: ...", 20);
    return false;
  }
  // And the files of the other kinds that earlier runs unpacked.
  RemoveUnpacked(tempDir);
  RunArchives run(tempDir);
  // The entries of this run's archives that were skipped, by upper-cased
  // name: a product whose file is missing names the reason.
  std::map<std::string, std::string> skipped;
  const auto forgetIndexes = [this] {
    keepDelrelIndexes_ = false;
    delrelIndexes_.clear();
  };
  try {
    if (!ReceivedFiles->Empty()) {
      AddToLog("Unzipping files...", 0);
      Application::ProcessMessages();
    }
    keepDelrelIndexes_ = true;
    while (ReceivedFiles && !ReceivedFiles->Empty()) {
      const std::string name = (*ReceivedFiles)[0];
      AddToLog("unzip: " + name, 5);
      Unpacked unpacked;
      if (UpperCase(ExtractFileExt(name)) != ".ZIP") {
        ReceivedLog::Done(tempDir, name);  // nothing more to do for it
      } else if (UnpackArchive(name, unpacked)) {
        UnpackedFiles::Add(tempDir, unpacked.written);
        run.Unpacked(name, unpacked.written);
        for (const auto& [entry, reason] : unpacked.skipped) skipped[UpperCase(entry)] = reason;
        // What it brought is imported; the archive is fetched again whole.
        if (unpacked.refetch) run.Drop(name);
      } else {
        ReceivedLog::Done(tempDir, name);  // deleted: fetched again
      }
      ReceivedFiles->Delete(0);
      Application::ProcessMessages();
      Application::ProcessMessages();
    }
    forgetIndexes();
    run.FinishIdle();
    TStringList infoFiles;
    for (const TSearchRec& rec : FindFiles(tempDir + "\\*.inf"))
      if (rec.Size != 0) infoFiles.Add(rec.Name);
    if (!infoFiles.Empty()) {
      infoFiles.Sort();
      ReorderGroups(infoFiles);
      while (!infoFiles.Empty()) {
        result = true;
        const std::string name = infoFiles[0];
        const std::string base = name.substr(0, name.find('.'));
        const std::string infPath = tempDir + "\\" + base + ".INF";
        const std::string srcDir = tempDir + "\\";
        const std::string code = UpperCase(base.substr(0, 2));
        AddToLog("Processing: " + base, 5);
        const DispatchRow* row = nullptr;
        for (const DispatchRow& d : kDispatch)
          if (code == d.code) row = &d;
        if (row) {
          AddToLog(row->line + base + ")", 0);
          if (DbModule && !ImportProduct(*row, base, infPath, srcDir, skipped)) run.Drop(run.ArchiveOf(name));
        } else {
          AddToLog("No processing required for these files: " + base, 0);
        }
        run.Dispatched(name);
        infoFiles.Delete(0);
        Application::ProcessMessages();
      }
    }
  } catch (...) {
    // What was not imported is fetched again; names not yet unpacked stay
    // received.
    forgetIndexes();
    run.DropAll();
    ReceivedLog::Compact(tempDir);
    throw;
  }
  ReceivedLog::Compact(tempDir);
  AddToLog("BBSProcessFile: ...", 20);
  return result;
}

bool TfrmCommBBS::ImportProduct(const DispatchRow& row, const std::string& base, const std::string& infPath,
                                const std::string& srcDir, const std::map<std::string, std::string>& skipped) {
  std::string failure;
  bool retry = true;
  try {
    ((*DbModule).*(row.importer))(infPath, srcDir, row.productType);
    failure = DbModule->ImportError;
    retry = DbModule->ImportRetry;
    // A product file that its archive had but could not give: that is why.
    const auto entry = skipped.find(UpperCase(DbModule->ImportMissing));
    if (!DbModule->ImportMissing.empty() && entry != skipped.end()) failure = entry->second;
  } catch (const std::exception& e) {
    // Its table could not be opened or made, or its clean-up failed: the
    // products of the other tables go on.
    failure = e.what();
  }
  for (const TVarnholdeDbModule::KeptTable& kept : DbModule->KeptTables)
    AddToLog(std::string("Error") + ": " + "Table " + kept.Table + " is damaged and kept as " + kept.KeptAs + " (" +
                 kept.Reason + ")",
             0);
  if (failure.empty()) return true;
  AddToLog(NotImported(base, failure), 0);
  // A fault of the product itself would come again with it: the archive
  // stays, so that it counts as present until the server has a changed one.
  return !retry;
}
