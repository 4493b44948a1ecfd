// The queue walk after logon and the product directories of the server.

#include "collection/TBBSmodule.h"
#include "collection/TfrmNetConnection.h"
#include "platform/app/Application.h"
#include "platform/locale/Locale.h"
#include "shell/Utils.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"

using namespace platform;

namespace {

const TBBSmodule::ProductDir kProductDirs[] = {
    {"wk", "short range text", "text/", &TBBSmodule::TextDirPresent, 2},
    {"wl", "medium range text", "text/", &TBBSmodule::TextDirPresent, 2},
    {"tk", "hourly forecast table", "table/", &TBBSmodule::TableDirPresent, 3},
    {"tm", "3-hourly forecast table", "table/", &TBBSmodule::TableDirPresent, 3},
    {"tl", "daily forecast table", "table/", &TBBSmodule::TableDirPresent, 3},
    {"ob", "observations", "obs/", &TBBSmodule::ObsDirPresent, 4},
    {"rn", "radar image NL", "radarnl/", nullptr, 5},
    {"rd", "radar image D", "radardl/", nullptr, 6},
    {"rg", "radar image GB/IRL", "radargb/", nullptr, 7},
    {"pp", "pressure maps", "charts/", nullptr, 8},
    {"tn", "temperature maps (minimum)", "charts/", nullptr, 8},
    {"tx", "temperature maps (maximum)", "charts/", nullptr, 8},
    {"rr", "precipitation maps (6-hourly)", "charts/", nullptr, 8},
    {"pr", "precipitation maps (daily)", "charts/", nullptr, 8},
    {"ei", "satellite picture infrared", "sat/", nullptr, 9},
    {"ev", "satellite picture visible", "sat/", nullptr, 9},
};

}  // namespace

std::span<const TBBSmodule::ProductDir> TBBSmodule::ProductDirs() { return kProductDirs; }

void TBBSmodule::ListDirectory() {
  listError_.clear();
  ipwFTP->SetAction(ftpListDirectoryLong);
  if (!listError_.empty()) {
    const std::string message = listError_;
    listError_.clear();
    throw EConvertError(message);
  }
}

void TBBSmodule::EvaluateInterval(const std::string& line) {
  const uint16_t hours = static_cast<uint16_t>(StrToInt(GetWord(line, 4)));
  const uint16_t minutes = static_cast<uint16_t>(StrToInt(GetWord(line, 5)));
  LastCount = StrToInt(GetWord(line, 6));
  LastStep = EncodeTime(hours, minutes, 0, 0);
  LastTime = FlooredTime(Now(), hours, minutes);
}

void TBBSmodule::EndWalk() {
  if (!abortQueued_) Queue()->Clear();
}

void TBBSmodule::ProcessQueue() {
  LogMessage("ProcessQueue", 30);
  SessionActive = true;
  abortQueued_ = false;
  TextDirPresent = TableDirPresent = ObsDirPresent = false;
  ClearEntryList(ListEntries.get());

  // The logon directory tells which optional product directories exist.
  try {
    ipwFTP->SetRemotePath(RemoteRoot);
    ListDirectory();
    LogMessage("Begin List Done...", 30);
    if (RemoteDirPresent("text/")) {
      TextDirPresent = true;
      LogMessage("Text  Dir present", 30);
    }
    if (RemoteDirPresent("table/")) {
      TableDirPresent = true;
      LogMessage("Table Dir present", 30);
    }
    if (RemoteDirPresent("obs/")) {
      ObsDirPresent = true;
      LogMessage("Obs   Dir present", 30);
    }
  } catch (const Exception& e) {
    LogMessage(e.Message, 0);
    EndWalk();
  }
  ClearEntryList(ListEntries.get());

  bool aborted = false;
  for (;;) {
    Product = "";
    LastCount = 0;
    std::string line;
    try {
      while (Product.empty() && Queue()->Get(QueueIndex, line)) {
        if (UpperCase(GetWord(line, 1)) == "BBS") {
          const std::string word = UpperCase(GetWord(line, 2));
          if (word == "GET") {
            Product = GetWord(line, 3);
          } else if (word == "LAST") {
            Product = GetWord(line, 3);
            if (LastCount <= 0) EvaluateInterval(line);
            Product = SubstituteDate(Product, LastTime);
          }
        }
        if (Product.empty()) ++QueueIndex;
      }
    } catch (const Exception& e) {
      // An unusable BBS LAST line ends the walk like a failed listing.
      LogMessage(e.Message, 0);
      Queue()->Clear();
      Product = "";
    }
    const bool closing = frmCommBBS->Closing;
    aborted = frmCommBBS->AbortCheck();
    if (closing || aborted || Product.empty()) break;
    Product = LowerCase(Product);
    ProcessDirList(Product);
    if (Queue()->Get(QueueIndex, line)) Queue()->Delete(QueueIndex);
    ClearEntryList(GetEntries.get());
    if (frmCommBBS->Closing) break;
  }

  // Lines passed over or arrived meanwhile go; after an ABORT the queue stays
  // as AbortCheck left it (an "Exit" line survives).
  if (!aborted) Queue()->Clear();
  try {
    ipwFTP->SetAction(ftpLogoff);
  } catch (const Exception& e) {
    LogMessage(e.Message, 0);
  }
  Application::ProcessMessages();
  if (frmNetConnection) frmNetConnection->AskDisconnect();
  Application::ProcessMessages();
  LogMessage("ProcessQueue...", 30);
  SessionActive = false;
  abortQueued_ = false;
  PostMessage(frmCommBBS, frmCommBBS->Closing ? WM_CLOSE : WM_BBS_STOP);
}

int TBBSmodule::SelectProductDir(const std::string& name, std::string& subDir) {
  const size_t separator = name.find_last_of("\\:");
  std::string stem = separator == std::string::npos ? name : name.substr(separator + 1);
  stem = stem.substr(0, stem.find('.'));
  const std::string code = LowerCase(stem.substr(0, 2));
  std::string label;
  int id = 0;
  for (const ProductDir& d : kProductDirs) {
    if (code != d.code) continue;
    label = d.label;
    if (!d.present || this->*(d.present)) {
      subDir = d.subDir;
      id = d.id;
    } else {
      subDir = "";
      id = 1;
    }
    break;
  }
  const std::string head = stem.substr(0, 8);
  if (head == "rn999999") label = "forecast radar images NL";
  if (head == "rd999999") label = "forecast radar images D";
  if (head == "rg999999") label = "forecast radar images GB/IRL";
  LogMessage(std::string("Collect") + " " + label + " (" + stem + ")", 0);
  return id;
}

bool TBBSmodule::MakeDirList(const std::string& product) {
  LogMessage("Make Dir List " + product, 30);
  std::string subDir;
  const int id = SelectProductDir(product, subDir);
  ClearEntryList(ListEntries.get());
  if (id != CurrentDirId) {
    CurrentDirId = id;
    try {
      ipwFTP->SetRemotePath(RemoteRoot + subDir);
      if (LastReplyIsAbort()) throw EIPWCore("Aborted");
    } catch (const Exception& e) {
      LogMessage(e.Message, 0);
      EndWalk();
      return false;
    }
  }
  if (frmCommBBS->Closing) return false;
  try {
    ipwFTP->SetRemoteFile(product);
    ListDirectory();
    if (LastReplyIsAbort()) throw EIPWCore("Aborted");
  } catch (const Exception& e) {
    LogMessage(e.Message, 0);
    EndWalk();
    return false;
  }
  LogMessage("List Done of :" + product + "   Count :" + IntToStr(static_cast<int64_t>(ListEntries->size())), 30);
  return !ListEntries->empty();
}
