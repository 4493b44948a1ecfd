#include "collection/TBBSmodule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collection/TfrmNetConnection.h"
#include "platform/app/Application.h"
#include "platform/app/Messages.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/locale/Locale.h"
#include "platform/registry/Registry.h"
#include "shell/Utils.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"

using namespace platform;

TBBSmodule* BBSmodule = nullptr;

void TEntryList::Add(const std::string& name, int32_t size, FILETIME time, bool isDir) {
  const size_t length = std::min(name.size(), RemoteFileEntry::kNameLimit);
  if (blockUsed_ + length + 1 > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    blockUsed_ = 0;
  }
  char* text = blocks_.back().get() + blockUsed_;
  std::memcpy(text, name.data(), length);
  text[length] = 0;
  blockUsed_ += length + 1;
  entries_.push_back({text, size, time, static_cast<uint8_t>(isDir ? 1 : 0)});
}

void TEntryList::clear() {
  // The memory goes back, also after a listing of millions of entries.
  std::deque<RemoteFileEntry>().swap(entries_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  blockUsed_ = kBlockSize;
}

TBBSmodule::TBBSmodule(TObject*)
    : DialTimer(std::make_unique<TTimer>(kDialInterval)),
      WatchDogTimer(std::make_unique<TTimer>(kWatchDogInterval)),
      ipwFTP(std::make_unique<TipwFTP>()) {
  DialTimer->OnTimer = [this](TObject* s) { DialTimerTimer(s); };
  WatchDogTimer->OnTimer = [this](TObject* s) { WatchDogTimerTimer(s); };
  ipwFTP->OnDirList = [this](TObject* s, const std::string& entry, const std::string& name, bool isDir, int64_t size,
                             const std::string& time) { ipwFTPDirList(s, entry, name, isDir, size, time); };
  ipwFTP->OnPITrail = [this](TObject* s, int direction, const std::string& m) { ipwFTPPITrail(s, direction, m); };
  ipwFTP->OnTransfer = [this](TObject* s, int64_t bytes) { ipwFTPTransfer(s, bytes); };
  WatchDogTimer->SetEnabled(false);
  ListEntries = std::make_unique<TEntryList>();
  GetEntries = std::make_unique<TEntryChoice>();
}

TBBSmodule::~TBBSmodule() {
  WatchDogTimer->SetEnabled(false);
  WatchDogTicks = 0;
  ClearEntryList(ListEntries.get());
  ListEntries.reset();
  ClearEntryList(GetEntries.get());
  GetEntries.reset();
  ipwFTP.reset();
  WatchDogTimer.reset();
  DialTimer.reset();
}

std::string TBBSmodule::DataServerHost() {
  const char* env = std::getenv("TIDEWELL_DATA_SERVER");
  return env && *env ? env : TIDEWELL_DATA_SERVER;
}

int TBBSmodule::DataServerPort() {
  const char* env = std::getenv("TIDEWELL_FTP_PORT");
  if (env && *env) {
    int32_t port = 0;
    if (TryStrToInt(env, port) && port > 0 && port < 65536) return port;
  }
  return 21;
}

TMailbox* TBBSmodule::Queue() const { return frmCommBBS->FromPresentation; }

void TBBSmodule::LogMessage(const std::string& text, int32_t level) { frmCommBBS->AddToLog(text, level); }

void TBBSmodule::ClearEntryList(TEntryList* list) {
  if (!list) return;
  if (list == ListEntries.get()) ClearEntryList(GetEntries.get());
  list->clear();
}

void TBBSmodule::ClearEntryList(TEntryChoice* list) {
  if (list) list->clear();
}

void TBBSmodule::ResetProgress() {
  frmCommBBS->SetFileLabel("");
  frmCommBBS->SetProgressMax(0);
  frmCommBBS->SetProgressPosition(0);
}

bool TBBSmodule::LastReplyIsAbort() { return UpperCase(ipwFTP->LastReply()).find("ABO") != std::string::npos; }

bool TBBSmodule::RemoteDirPresent(const std::string& name) {
  if (!ListEntries) return false;
  std::string wanted = name;
  if (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  wanted = UpperCase(wanted);
  for (const RemoteFileEntry& e : *ListEntries)
    if (e.IsDir && UpperCase(e.Name) == wanted) return true;
  return false;
}

bool TBBSmodule::AbortLineQueued() const {
  std::string line;
  for (int i = 0; Queue()->Get(i, line); ++i)
    if (UpperCase(GetWord(line, 1)) == "ABORT") return true;
  return false;
}

bool TBBSmodule::Stopping() const { return frmCommBBS->Closing || abortQueued_; }

void TBBSmodule::AbortAction() {
  try {
    ipwFTP->SetAction(ftpAbort);
  } catch (const Exception&) {
  }
}

TDateTime TBBSmodule::FlooredTime(TDateTime now, int hours, int minutes) {
  const DateTimeParts p = DecodeDateTime(now);
  const int hour = p.Hour - (hours != 0 ? p.Hour % hours : 0);
  const int minute = p.Minute - (minutes != 0 ? p.Minute % minutes : p.Minute);
  return ComposeDateTime(std::trunc(now), EncodeTime(hour, minute, 0, 0));
}

// ---------------------------------------------------------------- connect

// An attempt runs with the command timer and the dial timer off; the window
// does not close under it (the close waits for it to return).
void TBBSmodule::DialTimerTimer(TObject*) {
  if (frmCommBBS->Closing) return;
  CloseDeferral busy;
  LogMessage("Timering....", 20);
  DialTimer->SetEnabled(false);
  WatchDogTimer->SetEnabled(true);
  WatchDogTicks = 0;
  watchDogBytes_ = 0;
  if (Attempts >= kConnectAttempts) {
    PostMessage(frmCommBBS, WM_BBS_STOP);
    return;
  }
  ConnectToServer();
}

void TBBSmodule::ConnectToServer() {
  if (frmCommBBS->Closing) return;
  CloseDeferral busy;
  LogMessage("ReConnecting....", 20);
  if (Attempts != 0 && TryAgain(kRetryCountdown)) {
    LogMessage("Is Aborted ..", 20);
    PostMessage(frmCommBBS, WM_BBS_STOP);
    return;
  }
  ++Attempts;

  uint32_t connection = 0;
  int32_t result = 0;
  if (frmNetConnection) {
    frmNetConnection->ResetQuestion(frmNetConnection->AutoDisconnect);
    result = frmNetConnection->Dial(connection);
  }
  static const char* const kDialLines[] = {
      "Internet Dial Already Connection: ", "Internet Dial OK: ", "Internet Dial Not OK: "};
  LogMessage(kDialLines[result >= 0 && result <= 2 ? result : 2] + IntToStr(connection), 30);
  if (result == 2) {
    DialTimer->SetEnabled(true);
    return;
  }
  if (!frmNetConnection) {
    ReportDialingUnavailable("the Internet module " + inet::ModuleName() + " cannot be used");
  } else {
    std::string state = "Online ";
    uint32_t flags = 0;
    if (!frmNetConnection->IsConnected(flags)) {
      LogMessage(state + " <Undefined>", 30);
      frmNetConnection->AskDisconnect();
      DialTimer->SetEnabled(true);
      return;
    }
    if (flags & 1) state += " Modem";
    if (flags & 2) state += " Lan";
    if (flags & 4) state += " Proxy";
    if (flags & 8) state += " Modem busy";
    LogMessage(state, 30);
    ReportDialingUnavailable(inet::DialingUnavailable(flags));
  }

  try {
    CurrentDirId = 0;
    RemoteRoot = "";
    LogMessage("WinSock : " + ipwFTP->WinsockInfo() + ipwFTP->WinsockStatus(), 30);
    const int port = DataServerPort();
    if (ProxyServer == "NONE" || ProxyServer.empty()) {
      ipwFTP->SetUser(FtpUser);
      ipwFTP->SetRemoteHost(DataServerHost());
    } else {
      ipwFTP->SetUser(FtpUser + "@" + DataServerHost() + ":" + IntToStr(port));
      ipwFTP->SetRemoteHost(ProxyServer);
    }
    ipwFTP->SetPassword(FtpPassword);
    ipwFTP->SetRemotePath("");
    ipwFTP->SetRemoteFile("");
    ipwFTP->SetPassive(PassiveMode);
    ipwFTP->SetRemotePort(port);
    QueueIndex = 0;
    ipwFTP->SetAction(ftpLogon);
    ipwFTP->SetTransferMode(tmBinary);
    RemoteRoot = ipwFTP->RemotePath();
    if (RemoteRoot.empty() || RemoteRoot.back() != '/') RemoteRoot += "/";
    LogMessage("Connected to Korvel Stellmarq at " + TimeToStr(Now()), 0);
    PostMessage(frmCommBBS, WM_BBS_CONNECTED);
  } catch (const Exception& e) {
    LogMessage(e.Message, 0);
    BlockRetries();
    if (frmNetConnection) frmNetConnection->AskDisconnect();
    if (Queue()) Queue()->Clear();
    Application::ProcessMessages();
    PostMessage(frmCommBBS, WM_BBS_STOP);
  }
}

void TBBSmodule::ReportDialingUnavailable(const std::string& reason) {
  if (dialingReported_ || reason.empty()) return;
  std::string profile;
  ReadRegistryText("RemoteAccess", "InternetProfile", profile);
  if (profile.empty()) return;
  dialingReported_ = true;
  LogMessage("Dialling not available: " + reason, 0);
}

bool TBBSmodule::TryAgain(std::chrono::seconds countdown) {
  LogMessage("TryAgain", 10);
  bool stopped = false;
  for (int64_t n = countdown.count(); n >= 1; --n) {
    if (frmCommBBS->AbortCheck() || frmCommBBS->Closing) {
      stopped = true;
      break;
    }
    LogMessage("Next try in " + IntToStr(n) + " " + "seconds", 0);
    Delay(std::chrono::seconds{1});
  }
  frmCommBBS->SetStatusText(" ");
  LogMessage("TryAgain...", 20);
  return stopped;
}

void TBBSmodule::WatchDogTimerTimer(TObject*) {
  // An ABORT line that arrives during the walk ends the running action and
  // the walk's long steps at once.
  if (SessionActive && !abortQueued_ && AbortLineQueued()) {
    abortQueued_ = true;
    AbortAction();
  }
  if (++WatchDogTicks < kWatchDogSpan) return;
  WatchDogTicks = 0;
  watchDogBytes_ = 0;
  LogMessage("Execute Watchdog Timer", 0);
  try {
    ipwFTP->SetAction(ftpAbort);
  } catch (const Exception& e) {
    LogMessage(e.Message, 0);
  }
}
