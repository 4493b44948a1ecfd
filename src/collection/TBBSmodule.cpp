#include "collection/TBBSmodule.h"

#include <cstdlib>

#include "platform/app/Messages.h"
#include "shell/frmCommBBS.h"

using namespace platform;

TBBSmodule* BBSmodule = nullptr;

TBBSmodule::TBBSmodule(TObject*) {
  DialTimer = new TTimer(10000);
  DialTimer->OnTimer = [this](TObject* s) { DialTimerTimer(s); };
  WatchDogTimer = new TTimer(1000);
  WatchDogTimer->OnTimer = [this](TObject* s) { WatchDogTimerTimer(s); };
  WatchDogTimer->SetEnabled(false);
  ListEntries = new TEntryList;
  GetEntries = new TEntryList;
}

TBBSmodule::~TBBSmodule() {
  WatchDogTimer->SetEnabled(false);
  WatchDogTicks = 0;
  ClearEntryList(ListEntries);
  delete ListEntries;
  ListEntries = nullptr;
  ClearEntryList(GetEntries);
  delete GetEntries;
  GetEntries = nullptr;
  delete WatchDogTimer;
  WatchDogTimer = nullptr;
  delete DialTimer;
  DialTimer = nullptr;
}

std::string TBBSmodule::DataServerHost() {
  const char* env = std::getenv("TIDEWELL_DATA_SERVER");
  return env && *env ? env : TIDEWELL_DATA_SERVER;
}

int TBBSmodule::DataServerPort() {
  const char* env = std::getenv("TIDEWELL_FTP_PORT");
  if (env && *env) {
    const int port = std::atoi(env);
    if (port > 0 && port < 65536) return port;
  }
  return 21;
}

void TBBSmodule::DialTimerTimer(TObject*) {
  // The connect phase arrives with the FTP layer; until then a collection
  // ends at once.
  if (frmCommBBS->Closing) return;
  DialTimer->SetEnabled(false);
  PostMessage(frmCommBBS, WM_BBS_STOP);
}

void TBBSmodule::WatchDogTimerTimer(TObject*) {}

void TBBSmodule::LogMessage(const std::string& text, int32_t level) { frmCommBBS->AddToLog(text, level); }

void TBBSmodule::ClearEntryList(TEntryList* list) {
  if (!list) return;
  for (RemoteFileEntry* e : *list) delete e;
  list->clear();
}

void TBBSmodule::ResetProgress() {
  frmCommBBS->SetFileLabel("");
  frmCommBBS->SetProgressMax(0);
  frmCommBBS->SetProgressPosition(0);
}

void TBBSmodule::AbortAction() {}

void TBBSmodule::ProcessQueue() { PostMessage(frmCommBBS, WM_BBS_STOP); }
