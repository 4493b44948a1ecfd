#pragma once
// The main window: hub of the program. It creates and owns every other
// object, holds the shared state (command queue, received files, archive
// directory, database module, close flags, progress controls), drives the
// command loop with its timer and takes the collection module's messages.

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/app/Messages.h"
#include "platform/app/StringList.h"
#include "platform/app/TObject.h"
#include "platform/app/Timer.h"

class QListView;
class QListWidget;
class QProgressBar;
class QLabel;
class QStatusBar;
class QAction;
class QFrame;
class QPushButton;
class QTimer;
class QWidget;
namespace Ui {
class frmCommBBS;
}

class TVarnholdeDbModule;
class TLogBuffer;
class TDirectoryIndex;
struct DispatchRow;
class TTrayIcon;
class TOnlyMe;
class TMailbox;
class TBBSmodule;
class TfrmNetConnection;
class TSysInfo;
namespace platform {
class TAbUnZipper;
}

constexpr uint32_t WM_BBS_STOP = platform::WM_USER + 2;
constexpr uint32_t WM_BBS_CONNECTED = platform::WM_USER + 4;

class TfrmCommBBS : public QMainWindow, public platform::TMessageTarget, public platform::TObject {
  Q_OBJECT

 public:
  explicit TfrmCommBBS(QWidget* owner = nullptr);
  // Releases what the close left (all of it after a second copy's start, a
  // failed start or a window that never closed).
  ~TfrmCommBBS() override;
  TfrmCommBBS(const TfrmCommBBS&) = delete;
  TfrmCommBBS& operator=(const TfrmCommBBS&) = delete;

  // The command loop handles one queued line per tick of Timer.
  static constexpr std::chrono::milliseconds kCommandInterval{1000};
  // Lines the command queue and the outgoing status queue hold at most.
  static constexpr int kCommandQueueLimit = 1000;
  static constexpr int kStatusQueueLimit = 100;
  // Lines the log list keeps, the newest last.
  static constexpr int kLogLines = 500;
  // The shown log list is brought to its newest line (and drawn) at most
  // this often, however fast lines come.
  static constexpr std::chrono::milliseconds kLogViewInterval{50};

  // Members. The window owns what it makes: the objects below and those
  // that the globals BBSmodule, frmNetConnection and SysInfo name. Each goes
  // once, in the order of Teardown, whichever way the program ends.
  std::unique_ptr<TVarnholdeDbModule> DbModule;  // null until BBS OPEN
  std::unique_ptr<TTrayIcon> TrayIcon;
  std::unique_ptr<TOnlyMe> Onlyme;
  std::unique_ptr<platform::TStringList> OutQueue;
  bool CloseRequested = false;
  bool Closing = false;
  bool Processing = false;
  int32_t DebugLevel = 0;
  std::string DestDir;
  // Not owned: a mailbox deletes itself on its own thread once it was told
  // to stop (Terminate), and the pointer is cleared then.
  TMailbox* ToPresentation = nullptr;
  TMailbox* FromPresentation = nullptr;
  std::unique_ptr<platform::TStringList> ReceivedFiles;
  // The pending command lines; ListBoxQue shows them.
  platform::TStringList CommandQueue;

  // Components of the form: the widgets belong to the window (Qt children),
  // the command timer and the unzipper are owned here.
  QWidget* Bevel1 = nullptr;
  QWidget* PanelListBoxModem = nullptr;
  QListView* ListBoxBBS = nullptr;
  QListWidget* ListBoxQue = nullptr;
  QFrame* PanelLightsProgress = nullptr;
  QFrame* PanelLights = nullptr;
  QFrame* PanelProgress = nullptr;
  QLabel* LabelVoortgang = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QLabel* lblBestand = nullptr;
  QLabel* LabelBestand = nullptr;
  QFrame* PanelButtons = nullptr;
  QFrame* pnlBut = nullptr;
  QPushButton* Disconnect = nullptr;
  QStatusBar* StatusBar = nullptr;
  QAction* Wissen = nullptr;
  QAction* Opslaan = nullptr;
  QAction* Afsluiten = nullptr;
  QAction* Dialoog = nullptr;
  QAction* Wachtrij = nullptr;
  QAction* Modem = nullptr;
  QAction* Voortgang = nullptr;
  QAction* Knoppen = nullptr;
  std::unique_ptr<platform::TTimer> Timer;
  std::unique_ptr<platform::TAbUnZipper> AbUnZipper;

  // Log and debug level. AddToLog belongs to the window thread (debug builds
  // check it).
  void AddToLog(const std::string& text, int level);
  void ReadDebugLevel();
  // Panes and settings file.
  void ReadWriteSettings(bool reading);
  void FormResize(platform::TObject* Sender);

  void SetCaptions();
  void SetButtons(bool closeEnabled, bool hangUpEnabled);
  void OnConnected(platform::TMessage& message);

  // Event handlers.
  void FormCloseQuery(platform::TObject* Sender, bool& CanClose);
  void FormClose(platform::TObject* Sender);
  void AfsluitenClick(platform::TObject* Sender);
  void WissenClick(platform::TObject* Sender);
  void OpslaanClick(platform::TObject* Sender);
  void DialoogClick(platform::TObject* Sender);
  void WachtrijClick(platform::TObject* Sender);
  void VoortgangClick(platform::TObject* Sender);
  void DisconnectClick(platform::TObject* Sender);

  // Command handling (Bbscommands.cpp).
  void Command(platform::TObject* Sender);
  bool AbortCheck();
  void UnknownCommand();
  void CommandNotImplemented();
  void CommandBBS(const std::string& line);
  void CommandBBSSet(const std::string& line);
  void CommandBBSGet(const std::string& line);
  void CommandBBSLast(const std::string& line);
  void CheckDownloadDirectory();
  void CommandBBSOpen(const std::string& line);
  void CommandBBSStop(platform::TMessage& message);
  // Deletes the files of the directory that match the mask and are older
  // than the given hours.
  void Delrel(const std::string& directory, const std::string& mask, std::chrono::hours age);
  bool BBSProcessFiles();
  // What unpacking one archive gave.
  struct Unpacked {
    std::vector<std::string> written;  // the names of the files it wrote
    // The entries it skipped: bare name and why, as the log says it.
    std::vector<std::pair<std::string, std::string>> skipped;
    bool refetch = false;  // an entry was skipped for a fault of the machine or the transfer
  };
  // False when the archive could not be unpacked: what it wrote is deleted,
  // and so is the archive, unless it was refused for what it holds (it then
  // stays and counts as present until the server offers another).
  bool UnpackArchive(const std::string& name, Unpacked& unpacked);
  // What a program before this one received into the download directory and
  // never processed is deleted, so that it is fetched again.
  void HandleUnprocessed();
  // Removes the files that earlier processing runs unpacked and that are
  // dated before this moment, except what this collection received.
  void RemoveUnpacked(const std::string& tempDir);
  // Runs the product's importer and logs why it was not imported; false
  // when fetching it again can get past that. skipped: the archive entries
  // of the run that were skipped, by upper-cased name, with the reason.
  bool ImportProduct(const DispatchRow& row, const std::string& base, const std::string& infPath,
                     const std::string& srcDir, const std::map<std::string, std::string>& skipped);

  // Whether the close handler has run.
  bool Closed() const { return closed_; }

  // What the window made, in the order in which it goes.
  enum class Teardown {
    ReceivedFiles,
    CollectionModule,
    Mailboxes,  // told to stop; they delete themselves
    OutQueue,
    Settings,  // written (the close only)
    Guard,
    DatabaseModule,
    SystemInformation,
    DialUpDialog,
    TrayIcon,  // hidden and deleted
    Window,    // the command timer, the unzipper, the global frmCommBBS
  };
  // Releases, in order, every step up to and including last that has not
  // been released yet. The close handler calls it at its places, with its
  // log lines; the destructor (and a failed start) for the rest, silently.
  void Release(Teardown last, bool closing);
  // For tests: told of each step as it releases something. Null in the
  // program.
  static inline void (*Released)(Teardown step) = nullptr;

  // The platform's Close: runs the close query and, when it agrees, the
  // close handler; then the message loop ends.
  void Close();

  // The outer window geometry as the settings file stores it.
  int Top() const;
  int Left() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);

  // Byte-text access to the controls that other modules update.
  void SetFileLabel(const std::string& text);
  void SetProgressMax(int max);
  void SetProgressPosition(int position);
  void SetStatusText(const std::string& text);
  std::string StatusText() const;
  // The log list as listed (clock prefix and text), oldest first.
  int LogCount() const;
  std::string LogLine(int index) const;
  // A command line as it is shown or logged: the FTP password of a SET PHONE
  // line and all behind it masked.
  static std::string MaskedLine(const std::string& line);
  // The mask that stands for the FTP password in traces, answers and the
  // queue pane.
  static const char* const PasswordMask;
  // The status lines that end a collection or the program.
  static bool IsClosingLine(const std::string& text);
  // The status lines that report a failure: "Error...", "Non processed
  // file: ", "No download directory set".
  static bool IsFailureLine(const std::string& text);
  // OnFull of the outgoing mailbox: a closing line takes the place of the
  // oldest waiting ordinary line, else of the oldest failure line, else of
  // the oldest closing line; a failure line that of the oldest ordinary line,
  // else of the oldest failure line, and never that of a closing line.
  // Ordinary lines are dropped.
  static int MakeRoomForStatusLine(const platform::TStringList& queue, int firstWaiting, const std::string& line);
  // OnFull of the incoming mailbox (Bbscommands.cpp): an ABORT or EXIT line
  // takes the place of the newest other line behind the head.
  static int MakeRoomForAbortOrExit(const platform::TStringList& queue, int firstWaiting, const std::string& line);

  void WndProc(platform::TMessage& message) override;
  void Dispatch(platform::TMessage& message) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildSystem();
  void OnQueueChanged(platform::TStringList::Change change, int index);
  void CompleteDeferredClose();
  void ShowWindowFromTray();
  // Hides the window behind the tray icon; where the desktop has no tray,
  // minimises it into the task bar instead.
  void HideToTray(const std::string& tip);
  void ToggleList(QAction* item, QAction* other, QWidget* list);
  // Shows the lines logged since the last time and selects the newest.
  void ShowNewestLogLine();
  // Delrel's view of a directory: the one a processing run keeps, or one for
  // this call only.
  std::shared_ptr<TDirectoryIndex> DelrelIndex(const std::string& directory, const std::string& mask);
  // Brings the kept indexes of the directory up to date after a copy into it.
  void NoteCopy(const std::string& directory, const std::string& name);

  std::unique_ptr<Ui::frmCommBBS> ui_;
  // The objects that the globals BBSmodule, frmNetConnection and SysInfo
  // name while they live.
  std::unique_ptr<TBBSmodule> bbsModule_;
  std::unique_ptr<TfrmNetConnection> netConnection_;
  std::unique_ptr<TSysInfo> sysInfo_;
  // The next step that Release has to take.
  Teardown released_ = Teardown::ReceivedFiles;
  // The log list's lines, which ListBoxBBS draws; both Qt children.
  TLogBuffer* logLines_ = nullptr;
  QTimer* logViewTimer_ = nullptr;
  // The status bar's text as SetStatusText last set it, and as given to Qt.
  std::string statusText_;
  QString statusShown_;
  platform::TNotifyEvent onClose_;
  // Minimised in the task bar in place of hidden behind the tray.
  bool inTaskBar_ = false;
  bool closeDeferred_ = false;
  bool closed_ = false;
  // While a processing run unpacks, Delrel keeps what it read of each
  // directory, so that the clean-up before every archive copy reads the
  // archive directory once per run.
  bool keepDelrelIndexes_ = false;
  std::vector<std::shared_ptr<TDirectoryIndex>> delrelIndexes_;
};

// The main window; owned by the program entry. Set by the window's
// constructor, cleared by its destructor.
extern TfrmCommBBS* frmCommBBS;
