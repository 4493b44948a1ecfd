#pragma once
// TipwFTP: an FTP client with synchronous actions, properties and events.
//
// Every action runs to its end before SetAction returns and lets window
// messages run meanwhile (timers, posted messages, the mailboxes), so a
// handler may abort the running action with SetAction(ftpAbort). Failures
// raise EIPWCore with the client's error text: the server's reply when it
// refused a command ("530 Login incorrect."), otherwise what went wrong
// locally or on the network. Events are raised on the window thread from
// the action's loop (never from inside libcurl), so a handler may let
// messages run or throw: its exception ends the action and leaves through
// SetAction. The session is kept between actions; a session that the server
// dropped, or that a request left in doubt (it failed otherwise than by the
// server's refusal), is logged on again by the next action.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/app/Exceptions.h"
#include "platform/app/TObject.h"

namespace platform {

// A failed FTP action; Message is the client's error text.
class EIPWCore : public Exception {
 public:
  using Exception::Exception;
};

// Values of Action.
enum : int {
  ftpNoAction = 0,
  ftpAbort = 1,
  ftpLogon = 2,
  ftpLogoff = 3,
  ftpListDirectoryLong = 4,
  ftpDownload = 5,
};

// Values of TransferMode.
enum : int {
  tmDefault = 0,  // image type
  tmASCII = 1,
  tmBinary = 2,
};

// One entry line of a long listing: the whole line, the name, the directory
// flag, the size and the three date fields joined by single blanks: the
// month, the day without a leading zero, and the year or the time of day
// with two-digit hours and minutes ("Jun 5 2000", "Dec 19 05:07").
using TDirListEvent = std::function<void(TObject* Sender, const std::string& DirEntry, const std::string& FileName,
                                         bool IsDir, int64_t FileSize, const std::string& FileTime)>;
// 0 a command sent, 1 a reply line received, 2 the client's own information.
using TPITrailEvent = std::function<void(TObject* Sender, int Direction, const std::string& Message)>;
// The running total of bytes received for the file being downloaded, after
// each piece that was written to the local file.
using TTransferEvent = std::function<void(TObject* Sender, int64_t BytesTransferred)>;

class TipwFTP : public TObject {
 public:
  TipwFTP();
  // Deleting the client while one of its actions runs (from a handler) ends
  // that action as aborted.
  ~TipwFTP() override;
  TipwFTP(const TipwFTP&) = delete;
  TipwFTP& operator=(const TipwFTP&) = delete;

  const std::string& User() const;
  void SetUser(const std::string& user);
  // Passed to the server only; never shown in the trail.
  const std::string& Password() const;
  void SetPassword(const std::string& password);
  const std::string& RemoteHost() const;
  void SetRemoteHost(const std::string& host);
  int RemotePort() const;  // 21 unless set
  void SetRemotePort(int port);

  // Logged on: the working directory (after logon the server's, as it
  // reported it). Setting it while logged on changes the directory, relative
  // to the working directory unless it begins with "/", and raises when the
  // server refuses; set before the logon, it is changed to after the logon.
  std::string RemotePath() const;
  void SetRemotePath(const std::string& path);
  // Name or mask for the listing (empty: every entry), name for a download;
  // both in the working directory.
  const std::string& RemoteFile() const;
  void SetRemoteFile(const std::string& file);
  // The download's target, created or overwritten; used as given (with
  // backslashes mapped), so the caller picks the name of an existing copy.
  const std::string& LocalFile() const;
  void SetLocalFile(const std::string& file);

  // Passive data connections (PASV: the client connects to the server) when
  // true; active ones (PORT) when false, the default.
  bool Passive() const;
  void SetPassive(bool passive);
  int TransferMode() const;
  void SetTransferMode(int mode);

  // The running action, ftpNoAction when idle.
  int Action() const;
  // Runs an action: ftpLogon, ftpLogoff, ftpListDirectoryLong, ftpDownload.
  // ftpAbort ends the running action (it raises "Aborted"); it does nothing
  // when no action runs.
  void SetAction(int action);

  // The server's last reply line of the last action; "Aborted" after an abort.
  const std::string& LastReply() const;
  // Describe the network library underneath; read at any time. Info is the
  // library and its TLS layer ("libcurl/7.88.1 OpenSSL/3.0.19"), Status
  // begins with a blank so that the two read well joined
  // (" (ready; IPv6; asynchronous DNS; large files)").
  std::string WinsockInfo() const;
  std::string WinsockStatus() const;

  TDirListEvent OnDirList;
  TPITrailEvent OnPITrail;
  TTransferEvent OnTransfer;

  // The fields of one line of a UNIX-style long listing; false for a line
  // that is no entry (a "total" line, a blank line, anything else).
  struct ListLine {
    std::string FileName;
    bool IsDir = false;
    int64_t FileSize = 0;
    std::string FileTime;
  };
  static bool ParseListLine(const std::string& line, ListLine& entry);

 private:
  struct Impl;
  std::shared_ptr<Impl> d_;
};

}  // namespace platform
