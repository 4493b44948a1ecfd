// The command loop, the command language, the end of a collection and the
// removal of aged files: methods of the main window.

#include <cmath>
#include <exception>

#include "collection/TBBSmodule.h"
#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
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
  const std::string shown = QueueDisplayText(line);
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

void TfrmCommBBS::UnknownCommand() {
  const std::string head = CommandQueue.Empty() ? std::string() : CommandQueue[0];
  AddToLog("Unknown command received from Olvarine: " + head, 0);
}

void TfrmCommBBS::CommandNotImplemented() {
  const std::string head = CommandQueue.Empty() ? std::string() : CommandQueue[0];
  AddToLog("Command not implemented: " + head, 0);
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
  AddToLog("CommandBBSGet: " + line, 5);
  Timer->SetEnabled(false);
  SetButtons(false, true);
  Delrel(BBSmodule->TempDir, "*.zip", 24);
  BBSmodule->Attempts = 0;
  BBSmodule->DialTimer->SetEnabled(true);
  AddToLog("CommandBBSGet: " + line + "...", 20);
}

void TfrmCommBBS::CommandBBSLast(const std::string& line) {
  if (!Timer->Enabled()) return;
  AddToLog("CommandBBSLast: " + line, 5);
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
  // The current time floored: the hour to a multiple of hours from midnight
  // (kept when hours is 0), the minute to a multiple of minutes (0 when
  // minutes is 0), seconds and milliseconds dropped.
  const TDateTime now = Now();
  const DateTimeParts p = DecodeDateTime(now);
  const int hour = p.Hour - (hours != 0 ? p.Hour % hours : 0);
  const int minute = p.Minute - (minutes != 0 ? p.Minute % minutes : p.Minute);
  BBSmodule->LastTime = ComposeDateTime(std::trunc(now), EncodeTime(hour, minute, 0, 0));
  BBSmodule->Attempts = 0;
  BBSmodule->DialTimer->SetEnabled(true);
  AddToLog("CommandBBSLast: " + line + "...", 20);
}

void TfrmCommBBS::CommandBBSOpen(const std::string& line) {
  const std::string dbName = GetWord(line, 4);
  const std::string dataDir = GetWord(line, 5);
  (void)dbName;
  (void)dataDir;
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
  try {
    result = BBSProcessFiles();
  } catch (...) {
    error = std::current_exception();
    result = false;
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

bool TfrmCommBBS::BBSProcessFiles() { return false; }
