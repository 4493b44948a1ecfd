#include "shell/frmCommBBS.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collection/TBBSmodule.h"
#include "collection/TfrmNetConnection.h"
#include "commands/ReceivedLog.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/app/Signals.h"
#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/locale/Locale.h"
#include "platform/ui/Console.h"
#include "platform/ui/QtText.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/SystemTray.h"
#include "platform/zip/UnZipper.h"
#include "shell/Errorhandling.h"
#include "shell/LogBuffer.h"
#include "shell/TSysInfo.h"
#include "shell/TTrayIcon.h"
#include "shell/Utils.h"
#include "shell/mail.h"
#include "ui_frmCommBBS.h"

using namespace platform;

TfrmCommBBS* frmCommBBS = nullptr;

const char* const TfrmCommBBS::PasswordMask = "********";

namespace {

constexpr int kSettingsSize = 24;

}  // namespace

TfrmCommBBS::TfrmCommBBS(QWidget* owner) : QMainWindow(owner), ui_(std::make_unique<Ui::frmCommBBS>()) {
  frmCommBBS = this;
  try {
    BuildSystem();
  } catch (...) {
    // A named object that cannot be made ends the start-up: what was made
    // goes (a mailbox thread already started is told to stop), and no global
    // is left pointing at a window that was never made.
    Release(Teardown::Window, false);
    throw;
  }
}

void TfrmCommBBS::BuildSystem() {
  // 1. The form from its resource.
  ui_->setupUi(this);
  Bevel1 = ui_->Bevel1;
  PanelListBoxModem = ui_->PanelListBoxModem;
  ListBoxBBS = ui_->ListBoxBBS;
  logLines_ = new TLogBuffer(kLogLines, this);
  ListBoxBBS->setModel(logLines_);
  ListBoxBBS->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxBBS->installEventFilter(this);
  logViewTimer_ = new QTimer(this);
  logViewTimer_->setSingleShot(true);
  logViewTimer_->setInterval(kLogViewInterval);
  connect(logViewTimer_, &QTimer::timeout, this, [this] { ShowNewestLogLine(); });
  ListBoxQue = ui_->ListBoxQue;
  PanelLightsProgress = ui_->PanelLightsProgress;
  PanelLights = ui_->PanelLights;
  PanelProgress = ui_->PanelProgress;
  LabelVoortgang = ui_->LabelVoortgang;
  ProgressBar = ui_->ProgressBar;
  lblBestand = ui_->lblBestand;
  LabelBestand = ui_->LabelBestand;
  PanelButtons = ui_->PanelButtons;
  pnlBut = ui_->pnlBut;
  Disconnect = ui_->Disconnect;
  StatusBar = ui_->StatusBar;
  Wissen = ui_->Wissen;
  Opslaan = ui_->Opslaan;
  Afsluiten = ui_->Afsluiten;
  Dialoog = ui_->Dialoog;
  Wachtrij = ui_->Wachtrij;
  Modem = ui_->Modem;
  Voortgang = ui_->Voortgang;
  Knoppen = ui_->Knoppen;
  StatusBar->setFixedHeight(19);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  connect(Wissen, &QAction::triggered, this, [this] { WissenClick(this); });
  connect(Opslaan, &QAction::triggered, this, [this] { OpslaanClick(this); });
  connect(Afsluiten, &QAction::triggered, this, [this] { AfsluitenClick(this); });
  // The menu items flip their own tick in the handlers.
  for (QAction* a : {Dialoog, Wachtrij, Voortgang}) {
    connect(a, &QAction::triggered, this, [this, a] {
      a->setChecked(!a->isChecked());  // undo Qt's flip
      if (a == Dialoog) DialoogClick(this);
      if (a == Wachtrij) WachtrijClick(this);
      if (a == Voortgang) VoortgangClick(this);
    });
  }
  connect(Disconnect, &QPushButton::clicked, this, [this] { DisconnectClick(this); });
  CommandQueue.OnChange = [this](TStringList::Change c, int i) { OnQueueChanged(c, i); };
  Timer = std::make_unique<TTimer>(kCommandInterval);
  Timer->OnTimer = [this](TObject* sender) { Command(sender); };
  AbUnZipper = std::make_unique<TAbUnZipper>();
  // An archive of many entries keeps the window answering.
  AbUnZipper->OnEntry = [] { Application::ProcessMessages(); };

  // 2. Captions.
  SetCaptions();
  // 3.-5.
  DbModule = nullptr;
  bbsModule_ = std::make_unique<TBBSmodule>(this);
  BBSmodule = bbsModule_.get();
  TrayIcon = std::make_unique<TTrayIcon>(this);
  // 6. The Internet library: the dial-up dialog only when it offers all three
  // functions. It is deleted by the close, before its owner goes.
  if (inet::LibraryOffersAllFunctions()) netConnection_ = std::make_unique<TfrmNetConnection>(this);
  frmNetConnection = netConnection_.get();
  // 7.
  sysInfo_ = std::make_unique<TSysInfo>();
  SysInfo = sysInfo_.get();
  // 8. The single-instance guard; a second copy goes no further.
  Onlyme = std::make_unique<TOnlyMe>("Reedmoor");
  if (!Onlyme->IsFirst) return;
  // 9. Window defaults.
  SetBounds(100, 100, 600, 400);
  Dialoog->setChecked(true);
  Wachtrij->setChecked(true);
  Modem->setChecked(true);
  Voortgang->setChecked(true);
  Knoppen->setChecked(false);
  // 10.
  ReadWriteSettings(true);
  // 11. The lamp pane and the button pane never show.
  Modem->setChecked(false);
  Modem->setVisible(false);
  Knoppen->setChecked(false);
  Knoppen->setVisible(false);
  // 12.-14.
  FormResize(this);
  CloseRequested = false;
  Closing = false;
  Processing = false;
  DestDir = "";
  SetButtons(true, false);
  // 15.-18. The queues and the two mailboxes.
  OutQueue = std::make_unique<TStringList>();
  FromPresentation = new TMailbox("Mailbox-PresToComm", kCommandQueueLimit, &CommandQueue, "Read");
  FromPresentation->OnFull = MakeRoomForAbortOrExit;
  ToPresentation = new TMailbox("Mailbox-CommToPres", kStatusQueueLimit, OutQueue.get(), "Write");
  ToPresentation->OnFull = MakeRoomForStatusLine;
  ReceivedFiles = std::make_unique<TStringList>();
  // 19. Hidden behind the tray icon.
  if (!SystemTrayAvailable())
    std::fputs("Tidewell: the desktop offers no system tray; the window stays minimised in the task bar instead\n",
               stderr);
  HideToTray(" ");
  // 20.-22.
  ReadDebugLevel();
  AddToLog(std::string("Communication program started") + " (" + "Ftp" + ") ", 0);
  AddToLog(frmNetConnection ? "wininet loaded" : "wininet.dll cannot be loaded", -1);
  // 23.
  Timer->SetEnabled(true);

  onClose_ = [this](TObject* sender) { FormClose(sender); };
  OnTerminationSignal([this] { PostMessage(this, WM_CLOSE); });
#if QT_CONFIG(sessionmanager)
  // The session's shutdown or log-off query is the close query; when it
  // agrees, the close handler runs before the session ends.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (!canClose) {
      manager.cancel();
      return;
    }
    Close();
  });
#endif
}

TfrmCommBBS::~TfrmCommBBS() { Release(Teardown::Window, false); }

void TfrmCommBBS::Release(Teardown last, bool closing) {
  // No command runs while the objects go.
  if (Timer) Timer->SetEnabled(false);
  // Deletes what the pointer owns; false when it owned nothing.
  const auto drop = [](auto& owner) {
    const bool had = owner != nullptr;
    owner.reset();
    return had;
  };
  // The same for an object that a global names; the global is cleared.
  const auto dropNamed = [&drop](auto& owner, auto*& global) {
    const bool had = drop(owner);
    global = nullptr;
    return had;
  };
  for (; released_ <= last; released_ = static_cast<Teardown>(static_cast<int>(released_) + 1)) {
    bool released = true;
    switch (released_) {
      case Teardown::ReceivedFiles: released = drop(ReceivedFiles); break;
      case Teardown::CollectionModule: released = dropNamed(bbsModule_, BBSmodule); break;
      case Teardown::Mailboxes:
        // Nothing may call a mailbox once it was told to stop.
        released = FromPresentation || ToPresentation;
        if (closing) AddToLog("FromPresentation->Terminate", 30);
        if (FromPresentation) FromPresentation->Terminate();
        if (closing) AddToLog("ToPresentation->Terminate", 30);
        if (ToPresentation) ToPresentation->Terminate();
        FromPresentation = nullptr;
        ToPresentation = nullptr;
        break;
      case Teardown::OutQueue: released = drop(OutQueue); break;
      case Teardown::Settings:
        // Only a close saves the window: a second copy or a failed start
        // would write over the settings of the copy that runs.
        released = closing;
        if (closing) ReadWriteSettings(false);
        break;
      case Teardown::Guard:
        if (closing) AddToLog("Onlyme", 30);
        released = drop(Onlyme);
        break;
      case Teardown::DatabaseModule: released = drop(DbModule); break;
      case Teardown::SystemInformation: released = dropNamed(sysInfo_, SysInfo); break;
      case Teardown::DialUpDialog: released = dropNamed(netConnection_, frmNetConnection); break;
      case Teardown::TrayIcon:
        if (TrayIcon) TrayIcon->Hide();
        released = drop(TrayIcon);
        break;
      case Teardown::Window:
        Timer.reset();
        AbUnZipper.reset();
        CommandQueue.OnChange = nullptr;
        if (frmCommBBS == this) frmCommBBS = nullptr;
        break;
    }
    if (released && Released) Released(released_);
  }
}

void TfrmCommBBS::SetCaptions() {
  setWindowTitle("Tidewell");
  ui_->Bestand->setTitle("&File");
  Wissen->setText("&Clear");
  Opslaan->setText("&Save as...");
  Afsluiten->setText("&Close");
  ui_->Venster->setTitle("&Window");
  Dialoog->setText("Dialog");
  Wachtrij->setText("Queue");
  Modem->setText("Modem");
  Voortgang->setText("Progress");
  Knoppen->setText("Buttons");
  LabelVoortgang->setText("Progress:");
  lblBestand->setText("File:        ");
  Disconnect->setText("Hang up");
}

void TfrmCommBBS::SetButtons(bool closeEnabled, bool hangUpEnabled) {
  Afsluiten->setEnabled(closeEnabled);
  Disconnect->setEnabled(hangUpEnabled);
}

void TfrmCommBBS::OnConnected(TMessage&) {
  if (BBSmodule) BBSmodule->ProcessQueue();
}

// ---------------------------------------------------------------- closing

// How a close is held back: while work that must not lose its objects runs
// (a command being run, a connect attempt with its countdown, dial and logon,
// a message box), a real close is refused and WM_CLOSE is posted again once
// that work has unwound (platform::CloseDeferral). The queue walk and the
// end-of-collection handler post their own WM_CLOSE when they end.
void TfrmCommBBS::FormCloseQuery(TObject*, bool& CanClose) {
  AddToLog("FormCloseQuery:", 20);
  if (!CloseRequested && TrayIcon && !TrayIcon->Visible) {
    HideToTray("");
    CanClose = false;
    return;
  }
  Closing = true;
  if (Timer) Timer->SetEnabled(false);
  if (BBSmodule) BBSmodule->DialTimer->SetEnabled(false);
  CloseRequested = true;
  if (BBSmodule && BBSmodule->SessionActive) {
    BBSmodule->AbortAction();
    CanClose = false;
    return;
  }
  if (Processing) {
    CanClose = false;
    return;
  }
  if (CloseDeferral::Active()) {
    // A logon that hangs would hold the close for as long as the server
    // keeps it waiting: it is aborted, and the attempt then unwinds.
    if (BBSmodule && BBSmodule->ipwFTP->Action() != ftpNoAction) BBSmodule->AbortAction();
    CanClose = false;
    if (!closeDeferred_) {
      closeDeferred_ = true;
      CloseDeferral::WhenIdle([this] { CompleteDeferredClose(); });
    }
    return;
  }
  CanClose = true;
}

void TfrmCommBBS::CompleteDeferredClose() {
  closeDeferred_ = false;
  PostMessage(this, WM_CLOSE);
}

void TfrmCommBBS::FormClose(TObject*) {
  AddToLog("FormClose:", 20);
  onClose_ = nullptr;
  AddToLog("Communication program stopped", 0);
  if (ReceivedFiles) {
    const std::string tempDir = BBSmodule ? BBSmodule->TempDir : std::string();
    while (ReceivedFiles->Count() > 0) {
      const std::string name = (*ReceivedFiles)[0];
      // Without a download directory the name would lead to the root.
      if (!tempDir.empty()) DeleteFile(tempDir + "\\" + name);
      AddToLog("Non processed file: " + name, 0);
      ReceivedLog::Done(tempDir, name);
      ReceivedFiles->Delete(0);
    }
    ReceivedLog::Compact(tempDir);
  }
  Release(Teardown::ReceivedFiles, true);
  AddToLog("FromPresentation->Close", 30);
  if (FromPresentation) FromPresentation->Close();
  AddToLog("ToPresentation->Close", 30);
  if (ToPresentation) ToPresentation->Close();
  Release(Teardown::CollectionModule, true);
  Delay(1);
  // Both pointers are cleared here, so that no later line goes to a mailbox.
  Release(Teardown::Mailboxes, true);
  Delay(1);
  AddToLog("All threats terminated", 30);
  // The out queue, the settings, the guard, the database module, the system
  // information, the dial-up dialog and the tray icon.
  Release(Teardown::TrayIcon, true);
  closed_ = true;
}

void TfrmCommBBS::Close() {
  bool canClose = true;
  FormCloseQuery(this, canClose);
  if (!canClose) return;
  if (onClose_) {
    TNotifyEvent handler = onClose_;
    handler(this);
  }
  hide();
  Application::Terminate();
}

void TfrmCommBBS::AfsluitenClick(TObject*) {
  CloseRequested = true;
  Close();
}

void TfrmCommBBS::closeEvent(QCloseEvent* event) {
  // The window's close box and the system menu come here; the close query
  // decides between hiding and closing.
  event->ignore();
  Close();
}

void TfrmCommBBS::DisconnectClick(TObject*) {}

// ---------------------------------------------------------------- messages

void TfrmCommBBS::WndProc(TMessage& message) {
  if (TrayIcon && message.Msg == TrayIcon->CallbackMessage) {
    if (message.LParam == static_cast<intptr_t>(WM_LBUTTONDBLCLK) && TrayIcon->Visible) {
      TrayIcon->Hide();
      ShowWindowFromTray();
    }
    return;
  }
  Dispatch(message);
}

void TfrmCommBBS::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_BBS_STOP: CommandBBSStop(message); return;
    case WM_BBS_CONNECTED: OnConnected(message); return;
    case WM_USER + 1:
    case WM_USER + 3: return;
    case WM_CLOSE: Close(); return;
    default: DefaultHandler(message);
  }
}

void TfrmCommBBS::ShowWindowFromTray() {
  inTaskBar_ = false;
  if (isMinimized())
    showNormal();
  else
    show();
  raise();
  activateWindow();
}

void TfrmCommBBS::HideToTray(const std::string& tip) {
  TrayIcon->Show(tip);
  if (SystemTrayAvailable()) {
    hide();
    return;
  }
  // No icon could bring a hidden window back: it waits in the task bar.
  inTaskBar_ = true;
  showMinimized();
}

void TfrmCommBBS::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Restored from the task bar in place of the tray: as the double-click.
  if (event->type() == QEvent::WindowStateChange && inTaskBar_ && !isMinimized() && isVisible()) {
    inTaskBar_ = false;
    if (TrayIcon) TrayIcon->Hide();
  }
}

// ---------------------------------------------------------------- log

void TfrmCommBBS::AddToLog(const std::string& text, int level) {
  RequireWindowThread("AddToLog");
  if (text.empty()) return;
  if (level <= DebugLevel) {
    std::string listed = ClockText() + text;
    ConsoleLine(listed);
    logLines_->Append(std::move(listed));
    // The shown list follows at the pace of its timer, not per line.
    if (ListBoxBBS->isVisible() && !logViewTimer_->isActive()) logViewTimer_->start();
    if (level >= 0) SetStatusText(text);
  }
  if (level == 0 && ToPresentation) {
    ToPresentation->Post(text);
    if (TrayIcon) TrayIcon->SetTip(text);
  }
  Application::ProcessMessages();
}

void TfrmCommBBS::ShowNewestLogLine() {
  logViewTimer_->stop();
  if (!ListBoxBBS->isVisible()) return;
  logLines_->Publish();
  if (logLines_->rowCount() > 0) ListBoxBBS->setCurrentIndex(logLines_->index(logLines_->rowCount() - 1));
}

bool TfrmCommBBS::eventFilter(QObject* watched, QEvent* event) {
  // Hidden, the list is not kept at its newest line; it is brought there
  // when it shows.
  if (watched == ListBoxBBS && event->type() == QEvent::Show) ShowNewestLogLine();
  return QMainWindow::eventFilter(watched, event);
}

int TfrmCommBBS::LogCount() const { return logLines_->Count(); }

std::string TfrmCommBBS::LogLine(int index) const { return logLines_->Line(index); }

void TfrmCommBBS::ReadDebugLevel() {
  DebugLevel = 0;
  const std::string name = ProgramFileStem() + "dbg";
  FILE* f = std::fopen(ResolvePath(name).c_str(), "r");
  if (!f) return;
  char buf[80];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line = UpperCase(line);
    if (line.find("DEBUG=") == std::string::npos) continue;
    DebugLevel = 0;
    size_t i = line.find('=') + 1;
    int64_t v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      v = v * 10 + (line[i++] - '0');
      if (v > INT32_MAX) v = INT32_MAX;
    }
    DebugLevel = static_cast<int32_t>(v);
  }
  AddToLog("Debug: " + IntToStr(DebugLevel), 1);
  std::fclose(f);
}

void TfrmCommBBS::WissenClick(TObject*) { logLines_->Clear(); }

void TfrmCommBBS::OpslaanClick(TObject*) {
  SaveDialogOptions options;
  options.Title = "Save as log";
  options.FileName = "comm.txt";
  options.DefaultExt = "txt";
  options.FilterDescription = "Text file (*.txt)";
  options.FilterPattern = "*.TXT";
  std::string chosen;
  if (!ExecuteSaveDialog(options, chosen)) return;
  FILE* f = std::fopen(MapPath(chosen).c_str(), "wb");
  if (!f) return;
  bool written = true;
  for (int i = 0; i < LogCount() && written; ++i) {
    const std::string line = LogLine(i) + "\r\n";
    written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  // A full disk shows at the latest when the rest is flushed at the close.
  if (std::fclose(f) != 0) written = false;
  if (!written) ShowError("General write error", chosen);
}

// ---------------------------------------------------------------- queue pane

std::string TfrmCommBBS::MaskedLine(const std::string& line) {
  // The password is the third word after a PHONE that directly follows SET.
  // The words are found as GetWord finds them (separated by blanks), and
  // again separated by any white space, so that a PHONE line which the
  // command loop does not take as one (a tab between its words) is masked
  // all the same; the earlier of the two starts counts. Everything from there
  // to the end of the line is hidden: a password may hold blanks, tabs and
  // line ends.
  struct Word {
    size_t at, length;
  };
  auto split = [&line](bool anySpace) {
    auto separates = [&line, anySpace](size_t i) {
      return anySpace ? std::isspace(static_cast<unsigned char>(line[i])) != 0 : line[i] == ' ';
    };
    std::vector<Word> words;
    for (size_t i = 0; i < line.size();) {
      if (separates(i)) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      if (line[i] == '"') {
        while (end < line.size() && line[end] != '"') ++end;
        if (end < line.size()) ++end;
      } else {
        while (end < line.size() && !separates(end)) ++end;
      }
      words.push_back({i, end - i});
      i = end;
    }
    return words;
  };
  auto is = [&line](const Word& word, const char* keyword) {
    std::string w = line.substr(word.at, word.length);
    if (w.front() == '"') {
      w.erase(0, 1);
      if (!w.empty() && w.back() == '"') w.pop_back();
    }
    return UpperCase(w) == keyword;
  };
  size_t from = std::string::npos;
  for (bool anySpace : {false, true}) {
    const std::vector<Word> words = split(anySpace);
    for (size_t i = 0; i + 4 < words.size(); ++i)
      if (is(words[i], "SET") && is(words[i + 1], "PHONE")) from = std::min(from, words[i + 4].at);
  }
  if (from == std::string::npos) return line;
  return line.substr(0, from) + PasswordMask;
}

bool TfrmCommBBS::IsClosingLine(const std::string& text) {
  for (const char* start :
       {"Data collection completed ", "Data collection and processing completed ", "No data collected ("})
    if (text.rfind(start, 0) == 0) return true;
  return text == "Communication program stopped";
}

bool TfrmCommBBS::IsFailureLine(const std::string& text) {
  for (const char* start : {"Error", "Non processed file: ", "No download directory set"})
    if (text.rfind(start, 0) == 0) return true;
  return false;
}

namespace {

// 0 for an ordinary status line, 1 for one that reports a failure, 2 for one
// that ends a collection or the program.
int Weight(const std::string& text) {
  if (TfrmCommBBS::IsClosingLine(text)) return 2;
  return TfrmCommBBS::IsFailureLine(text) ? 1 : 0;
}

}  // namespace

int TfrmCommBBS::MakeRoomForStatusLine(const TStringList& queue, int firstWaiting, const std::string& line) {
  const int weight = Weight(line);
  // The oldest waiting line of the least weight goes, one of more weight
  // never.
  for (int lighter = 0; lighter <= weight && weight > 0; ++lighter)
    for (int i = firstWaiting; i < queue.Count(); ++i)
      if (Weight(queue[i]) == lighter) return i;
  return -1;
}

void TfrmCommBBS::OnQueueChanged(TStringList::Change change, int index) {
  switch (change) {
    case TStringList::Change::Added:
    case TStringList::Change::Inserted:
      ListBoxQue->insertItem(index, ToQString(MaskedLine(CommandQueue[index])));
      break;
    case TStringList::Change::Deleted: delete ListBoxQue->takeItem(index); break;
    case TStringList::Change::Cleared: ListBoxQue->clear(); break;
    case TStringList::Change::Reordered:
      ListBoxQue->clear();
      for (const std::string& l : CommandQueue.Items()) ListBoxQue->addItem(ToQString(MaskedLine(l)));
      break;
  }
}

// ---------------------------------------------------------------- controls

void TfrmCommBBS::SetFileLabel(const std::string& text) { LabelBestand->setText(ToQString(text)); }

void TfrmCommBBS::SetProgressMax(int max) { ProgressBar->setMaximum(max < 0 ? 0 : max); }

void TfrmCommBBS::SetProgressPosition(int position) { ProgressBar->setValue(position); }

void TfrmCommBBS::SetStatusText(const std::string& text) {
  // A line logged for every listed entry sets the same text again and again:
  // while the bar still shows what was set here last, it is not converted
  // and set again.
  if (text == statusText_ && StatusBar->currentMessage() == statusShown_) return;
  statusText_ = text;
  statusShown_ = ToQString(text);
  StatusBar->showMessage(statusShown_);
}

std::string TfrmCommBBS::StatusText() const { return FromQString(StatusBar->currentMessage()); }

// ---------------------------------------------------------------- panes

int TfrmCommBBS::Top() const { return y(); }
int TfrmCommBBS::Left() const { return x(); }
int TfrmCommBBS::Width() const { return width(); }
int TfrmCommBBS::Height() const { return height(); }

void TfrmCommBBS::SetBounds(int left, int top, int width, int height) {
  move(left, top);
  resize(width, height);
}

void TfrmCommBBS::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (ui_ && ListBoxBBS) FormResize(this);
}

void TfrmCommBBS::FormResize(TObject*) {
  if (layout()) layout()->activate();
  const int W = Width();
  QWidget* central = centralWidget();
  const int cw = central->width(), ch = central->height();
  const bool lists[2] = {Dialoog->isChecked(), Wachtrij->isChecked()};
  const bool progress = Voortgang->isChecked();
  const bool row = Modem->isChecked() || progress;
  const bool buttons = Knoppen->isChecked();

  Bevel1->setGeometry(0, 0, cw, 2);
  const int buttonsHeight = buttons ? PanelButtons->height() : 0;
  PanelButtons->setGeometry(0, ch - PanelButtons->height(), cw, PanelButtons->height());
  const int panelHeight = std::max(0, ch - 2 - buttonsHeight);
  PanelListBoxModem->setGeometry(0, 2, cw, panelHeight);
  const int rowHeight = PanelLightsProgress->height();

  // 1. The progress row and its pane.
  if (progress) {
    PanelLightsProgress->setGeometry(0, panelHeight - rowHeight, W - 8, rowHeight);
    PanelProgress->setGeometry(0, 0, PanelLightsProgress->width() - 1, rowHeight);
  }
  // 2. The two lists.
  const int listHeight = std::max(0, panelHeight - (row ? rowHeight : 0));
  if (lists[0] && lists[1]) {
    const int half = (W - 14) / 2;
    ListBoxBBS->setGeometry(0, 0, half, listHeight);
    ListBoxQue->setGeometry(cw - half, 0, half, listHeight);
  } else if (lists[0]) {
    ListBoxBBS->setGeometry(0, 0, cw, listHeight);
  } else if (lists[1]) {
    ListBoxQue->setGeometry(0, 0, cw, listHeight);
  }
  // 3. The progress bar only when there is room.
  if (progress) {
    const int P = PanelProgress->width() - 96;
    ProgressBar->setVisible(P > 16);
    if (P > 16) ProgressBar->setGeometry(ProgressBar->x(), ProgressBar->y(), P, ProgressBar->height());
  }
  // 4. Visibility from the ticks.
  PanelLightsProgress->setVisible(row);
  PanelLights->setVisible(Modem->isChecked());
  PanelProgress->setVisible(progress);
  PanelButtons->setVisible(buttons);
  ListBoxBBS->setVisible(lists[0]);
  ListBoxQue->setVisible(lists[1]);
}

// A list toggle: the window grows by the list's height when the list comes
// back into an empty row and shrinks by it when the row empties.
void TfrmCommBBS::ToggleList(QAction* item, QAction* other, QWidget* list) {
  item->setChecked(!item->isChecked());
  if (item->isChecked() && !other->isChecked())
    SetBounds(Left(), Top(), Width(), Height() + list->height());
  else if (!item->isChecked() && !other->isChecked())
    SetBounds(Left(), Top(), Width(), Height() - list->height());
  FormResize(this);
}

void TfrmCommBBS::DialoogClick(TObject*) { ToggleList(Dialoog, Wachtrij, ListBoxBBS); }

void TfrmCommBBS::WachtrijClick(TObject*) { ToggleList(Wachtrij, Dialoog, ListBoxQue); }

void TfrmCommBBS::VoortgangClick(TObject*) {
  const bool wasHidden = !PanelLightsProgress->isVisibleTo(this);
  Voortgang->setChecked(!Voortgang->isChecked());
  if (wasHidden)
    SetBounds(Left(), Top(), Width(), Height() + PanelLightsProgress->height());
  else if (!Modem->isChecked() && !Voortgang->isChecked())
    SetBounds(Left(), Top(), Width(), Height() - PanelLightsProgress->height());
  FormResize(this);
}

void TfrmCommBBS::ReadWriteSettings(bool reading) {
  const std::string name = ProgramFileStem() + "ini";
  try {
    if (reading) {
      FILE* f = std::fopen(ResolvePath(name).c_str(), "rb");
      if (!f) return;
      uint8_t rec[kSettingsSize] = {};
      const size_t n = std::fread(rec, 1, sizeof rec, f);
      std::fclose(f);
      if (n < sizeof rec) {
        DeleteFile(name);
        return;
      }
      SetBounds(GetInt32LE(rec + 4), GetInt32LE(rec + 0), GetInt32LE(rec + 8), GetInt32LE(rec + 12));
      Dialoog->setChecked(rec[16] != 0);
      Wachtrij->setChecked(rec[17] != 0);
      Modem->setChecked(rec[18] != 0);
      Voortgang->setChecked(rec[19] != 0);
      Knoppen->setChecked(rec[20] != 0);
      if (frmNetConnection) frmNetConnection->AutoDisconnect = rec[21] != 0;
      return;
    }
    uint8_t rec[kSettingsSize] = {};
    PutInt32LE(rec + 0, Top());
    PutInt32LE(rec + 4, Left());
    PutInt32LE(rec + 8, Width());
    PutInt32LE(rec + 12, Height());
    rec[16] = Dialoog->isChecked() ? 1 : 0;
    rec[17] = Wachtrij->isChecked() ? 1 : 0;
    rec[18] = Modem->isChecked() ? 1 : 0;
    rec[19] = Voortgang->isChecked() ? 1 : 0;
    rec[20] = Knoppen->isChecked() ? 1 : 0;
    rec[21] = frmNetConnection && frmNetConnection->AutoDisconnect ? 1 : 0;
    // Written anew and renamed into place: a link at the name is replaced.
    if (ReplaceFile(name, std::string(reinterpret_cast<const char*>(rec), sizeof rec), false) ==
        WriteResult::NotWritten)
      ShowError("Wrong file length  ", name);
  } catch (const std::exception&) {
    ShowError("General read error", name);
  }
}
