#pragma once
// The dial-up dialog: reports whether the system has an Internet connection,
// dials the default dial-up entry when there is none, and after a collection
// asks whether to hang up a connection that it dialled itself, optionally by
// itself 5 seconds after asking. Stays hidden until it asks.

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/app/Timer.h"

namespace Ui {
class frmNetConnection;
}
class QCheckBox;
class QLabel;
class QPushButton;

class TfrmNetConnection : public QDialog {
  Q_OBJECT

 public:
  // owner (may be null) deletes the dialog when it goes, unless the dialog
  // was deleted before; the dialog is a window of its own, centred on the
  // screen, not on the owner.
  explicit TfrmNetConnection(QWidget* owner);
  ~TfrmNetConnection() override;

 private:
  std::unique_ptr<Ui::frmNetConnection> ui_;

 public:
  // How long after the question an automatic hang-up follows.
  static constexpr std::chrono::milliseconds kAutoDisconnectDelay{5000};
  // The wait after a successful dial, before the connection is used.
  static constexpr std::chrono::seconds kDialWait{5};

  // Components, owned by the dialog's form.
  QLabel* Image;
  QLabel* lblDisconQuestion;
  QCheckBox* chkbxAutoDisCon;
  QPushButton* btbtnOK;
  QPushButton* btbtnCancel;
  platform::TTimer DisConTimer{kAutoDisconnectDelay};

  // Name of the default dial-up entry read at construction; "" when none.
  std::string ProfileName;
  // Result of the last connection-state query.
  bool IsOnline = false;
  // A dial is in progress.
  bool Dialing = false;
  // Hang up 5 s after the question is shown; follows the check box.
  bool AutoDisconnect = false;
  // Handle of the connection that this program dialled; 0 when none.
  uint32_t Connection = 0;

  void SetCaptions();
  // The user's default dial-up entry; "" when there is none.
  void ReadInternetProfile(std::string& name);
  // Prepares a new connect attempt: rebuilds the question and forgets a
  // recorded connection (without hanging it up).
  void ResetQuestion(bool autoDisconnect);
  // The connection-state query; flags receives the kinds (INET_CONNECTION_*).
  // A library that cannot be loaded reports a LAN connection.
  bool IsConnected(uint32_t& flags);
  // 0: no dial made (no library, already connected, a dial in progress);
  // 1: dialled, connection holds the handle; 2: the dial failed.
  int32_t Dial(uint32_t& connection);
  // Shows the question when this program dialled the connection.
  void AskDisconnect();

  void DisConTimerTimer(platform::TObject* Sender);
  void btbtnOKClick(platform::TObject* Sender);
  void btbtnCancelClick(platform::TObject* Sender);
  void chkbxAutoDisConClick(platform::TObject* Sender);

 private:
  void HangUp();
  void CentreOnScreen();
  void* ParentWindow();

  // The question has been shown since the last ResetQuestion.
  bool asked_ = false;
};

// The dial-up dialog; null when the Internet library lacks one of its
// functions (every user tests it first). Owned by the main window, which
// makes it at its start and deletes it at its close; the dialog clears the
// pointer when it goes.
extern TfrmNetConnection* frmNetConnection;
