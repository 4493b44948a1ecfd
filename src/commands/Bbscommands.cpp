// The command loop, the command language, the end of a collection and the
// removal of aged files: methods of the main window.

#include <cmath>
#include <exception>

#include "collection/TBBSmodule.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/db/Database.h"
#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
#include "platform/zip/UnZipper.h"
#include "shell/Standard.h"
#include "shell/Utils.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"

using namespace platform;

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
  Delrel(BBSmodule->TempDir, "*.zip", 24);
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
  Delrel(BBSmodule->TempDir, "*.zip", 24);
  BBSmodule->Product = GetWord(line, 3);
  BBSmodule->LastCount = count;
  BBSmodule->LastStep = step;
  BBSmodule->LastTime = TBBSmodule::FlooredTime(Now(), hours, minutes);
  BBSmodule->Attempts = 0;
  BBSmodule->DialTimer->SetEnabled(true);
  AddToLog("CommandBBSLast: " + MaskedLine(line) + "...", 20);
}

void TfrmCommBBS::CommandBBSOpen(const std::string& line) {
  const std::string dbName = GetWord(line, 4);
  const std::string dataDir = GetWord(line, 5);
  delete DbModule;
  DbModule = nullptr;
  DbModule = new TVarnholdeDbModule(this, dataDir, dbName);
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

void TfrmCommBBS::Delrel(const std::string& directory, const std::string& mask, int hours) {
  AddToLog("Delrel: " + directory + "\\" + mask + " " + IntToStr(hours), 5);
  const TDateTime now = Now();
  AddToLog(DateToStr(now) + " " + TimeToStr(now), 40);
  const TDateTime cutoff = now - (hours / 24) - (hours % 24) / HoursPerDay;
  AddToLog(DateToStr(cutoff) + " " + TimeToStr(cutoff), 40);
  // Without a directory nothing is searched (the pattern would name the root).
  if (!directory.empty()) {
    const int64_t cutoffMs = std::llround(cutoff * MSecsPerDay);
    for (const TSearchRec& rec : FindFiles(directory + "\\" + mask)) {
      AddToLog(DateToStr(rec.Time) + " " + TimeToStr(rec.Time) + " " + rec.Name, 40);
      if (std::llround(rec.Time * MSecsPerDay) < cutoffMs) {
        AddToLog("Delete " + directory + "\\" + rec.Name, 40);
        DeleteFile(directory + "\\" + rec.Name);
      }
    }
  }
  AddToLog("Delrel: ...", 20);
}

namespace {

using ImporterFn = bool (TVarnholdeDbModule::*)(const std::string& infPath, const std::string& srcDir, int productType);

struct DispatchRow {
  const char* code;
  const char* line;
  ImporterFn importer;
  int productType;
};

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

void TfrmCommBBS::UnpackArchive(const std::string& name) {
  const std::string tempDir = BBSmodule->TempDir;
  const std::string archive = tempDir + "\\" + name;
  try {
    AbUnZipper->SetFileName(archive);
    AbUnZipper->SetBaseDirectory(tempDir);
    AbUnZipper->ExtractFiles("*.*");
    AbUnZipper->CloseArchive();
    AbUnZipper->SetFileName("");
    if (!DestDir.empty()) {
      Delrel(DestDir, "*.zip", 168);
      AddToLog("Trying to copy file " + archive, 30);
      if (ShellCopyFile(this, archive, DestDir + "\\" + name, true)) AddToLog("File " + archive + " copied", 30);
    }
  } catch (const Exception& e) {
    AddToLog(std::string("Error") + ": " + e.Message, 0);
    AbUnZipper->CloseArchive();
    AbUnZipper->SetFileName("");
    DeleteFile(archive);
  }
}

bool TfrmCommBBS::BBSProcessFiles() {
  AddToLog("BBSProcessFiles: ", 5);
  bool result = false;
  const std::string tempDir = BBSmodule->TempDir;
  for (const char* mask : {"*.inf", "*.bin", "*.txt", "*.shw", "*.jpg"}) Delrel(tempDir, mask, 0);
  if (!ReceivedFiles->Empty()) {
    AddToLog("Unzipping files...", 0);
    Application::ProcessMessages();
  }
  while (ReceivedFiles && !ReceivedFiles->Empty()) {
    const std::string name = (*ReceivedFiles)[0];
    AddToLog("unzip: " + name, 5);
    if (UpperCase(ExtractFileExt(name)) == ".ZIP") UnpackArchive(name);
    ReceivedFiles->Delete(0);
    Application::ProcessMessages();
    Application::ProcessMessages();
  }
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
        if (DbModule) (DbModule->*(row->importer))(infPath, srcDir, row->productType);
      } else {
        AddToLog("No processing required for these files: " + base, 0);
      }
      infoFiles.Delete(0);
      Application::ProcessMessages();
    }
  }
  AddToLog("BBSProcessFile: ...", 20);
  return result;
}
