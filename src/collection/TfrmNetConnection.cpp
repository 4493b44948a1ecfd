#include "collection/TfrmNetConnection.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "platform/app/Application.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtText.h"
#include "shell/Standard.h"
#include "ui_frmNetConnection.h"

using platform::inet::TInternetLibrary;

TfrmNetConnection* frmNetConnection = nullptr;

namespace {
// What a dial that cannot be made reports in place of the module's code.
constexpr uint32_t kDialNotMade = 1;
}  // namespace

TfrmNetConnection::TfrmNetConnection(QWidget* owner) : QDialog(nullptr), ui_(new Ui::frmNetConnection) {
  ui_->setupUi(this);
  Image = ui_->Image;
  lblDisconQuestion = ui_->lblDisconQuestion;
  chkbxAutoDisCon = ui_->chkbxAutoDisCon;
  btbtnOK = ui_->btbtnOK;
  btbtnCancel = ui_->btbtnCancel;

  // A fixed dialog frame that stays on top.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(348, 119);
  Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));

  DisConTimer.OnTimer = [this](platform::TObject* sender) { DisConTimerTimer(sender); };
  connect(btbtnOK, &QPushButton::clicked, this, [this] { btbtnOKClick(nullptr); });
  connect(btbtnCancel, &QPushButton::clicked, this, [this] { btbtnCancelClick(nullptr); });
  connect(chkbxAutoDisCon, &QCheckBox::toggled, this, [this] { chkbxAutoDisConClick(nullptr); });
  if (owner) connect(owner, &QObject::destroyed, this, [this] { delete this; });

  ProfileName = "";
  bool loads = false;
  {
    TInternetLibrary library;
    loads = library.Loaded();
  }
  if (!loads) return;
  SetCaptions();
  ReadInternetProfile(ProfileName);
  AutoDisconnect = false;
  ResetQuestion(false);
}

TfrmNetConnection::~TfrmNetConnection() {
  DisConTimer.SetEnabled(false);
  if (frmNetConnection == this) frmNetConnection = nullptr;
}

void TfrmNetConnection::SetCaptions() {
  setWindowTitle("Disconnect automatically");
  btbtnOK->setText("Keep connection");
  btbtnCancel->setText("Disconnect now");
  chkbxAutoDisCon->setText("Disconnect automatically after 5 seconds");
}

void TfrmNetConnection::ReadInternetProfile(std::string& name) {
  name.clear();
  platform::ReadRegistryText("RemoteAccess", "InternetProfile", name);
}

void TfrmNetConnection::ResetQuestion(bool autoDisconnect) {
  AutoDisconnect = autoDisconnect;
  std::string question = "Do you want to disconnect";
  if (!ProfileName.empty()) question += " with " + ProfileName;
  question += " ?";
  lblDisconQuestion->setText(platform::ToQString(question));
  IsOnline = false;
  Dialing = false;
  Connection = 0;
  asked_ = false;
  if (autoDisconnect) {
    chkbxAutoDisCon->setChecked(true);
    DisConTimer.SetEnabled(true);
  } else {
    chkbxAutoDisCon->setChecked(false);
  }
}

bool TfrmNetConnection::IsConnected(uint32_t& flags) {
  TInternetLibrary library;
  if (!library.Loaded()) {
    flags = INET_CONNECTION_LAN;
    return true;
  }
  IsOnline = false;
  flags = 0;
  if (InternetGetConnectedStateProc state = library.GetConnectedState()) {
    uint32_t reported = 0;
    IsOnline = state(&reported, 0) != 0;
    if (IsOnline) flags = reported;
  }
  return IsOnline;
}

int32_t TfrmNetConnection::Dial(uint32_t& connection) {
  connection = 0;
  TInternetLibrary library;
  if (!library.Loaded()) return 0;
  uint32_t flags = 0;
  if (IsConnected(flags) || Dialing) return 0;

  // The wait below lets window messages run: the main window must not close
  // (and delete this dialog) before the dial has returned.
  platform::CloseDeferral busy;
  struct DialingScope {
    bool& dialing;
    explicit DialingScope(bool& d) : dialing(d) { dialing = true; }
    ~DialingScope() { dialing = false; }
  } dialing(Dialing);

  std::string entry;
  ReadInternetProfile(entry);
  Connection = 0;
  uint32_t handle = 0;
  uint32_t result = kDialNotMade;
  InternetDialProc dial = library.Dial();
  // A name with a NUL would reach the module cut short, naming another entry.
  if (dial && entry.find('\0') == std::string::npos)
    result = dial(ParentWindow(), entry.c_str(), INET_DIAL_FORCE_ONLINE, &handle, 0);
  if (result != 0) return 2;
  Connection = handle;
  connection = handle;
  WaitSeconds(kDialWait);
  return 1;
}

void TfrmNetConnection::AskDisconnect() {
  DisConTimer.SetEnabled(false);
  if (Connection == 0) return;
  asked_ = true;
  if (!isVisible()) CentreOnScreen();
  show();
  if (platform::HasDisplay()) raise();
  if (AutoDisconnect) DisConTimer.SetEnabled(true);
}

void TfrmNetConnection::DisConTimerTimer(platform::TObject* Sender) {
  DisConTimer.SetEnabled(false);
  // A tick before the question (the timer also runs from the start of a
  // connect attempt) must not hang up the line that the attempt just dialled.
  if (!asked_) return;
  HangUp();
}

void TfrmNetConnection::btbtnOKClick(platform::TObject* Sender) {
  DisConTimer.SetEnabled(false);
  hide();
  close();
}

void TfrmNetConnection::btbtnCancelClick(platform::TObject* Sender) { HangUp(); }

void TfrmNetConnection::chkbxAutoDisConClick(platform::TObject* Sender) {
  AutoDisconnect = chkbxAutoDisCon->isChecked();
}

void TfrmNetConnection::HangUp() {
  DisConTimer.SetEnabled(false);
  if (Connection == 0) return;
  {
    TInternetLibrary library;
    if (!library.Loaded()) return;
    if (InternetHangUpProc hangUp = library.HangUp()) hangUp(Connection, 0);
    Connection = 0;
    hide();
  }
  close();
}

void TfrmNetConnection::CentreOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void* TfrmNetConnection::ParentWindow() {
  // Creates the native window when it does not exist yet; it stays hidden.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(winId()));
}
