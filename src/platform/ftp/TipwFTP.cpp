#include "platform/ftp/TipwFTP.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/app/Application.h"
#include "platform/files/Files.h"

namespace platform {

namespace {

// Longest wait for network activity before window messages run again.
constexpr int kPollMs = 5;
// Receive buffer of a transfer.
constexpr long kBufferSize = 256 * 1024;
// Longest listing line taken, far above any real one; a longer line is
// skipped as unreadable.
constexpr size_t kListLineLimit = 64 * 1024;
// Listing lines read ahead of their events: the transfer waits while this
// many are still to be raised, so that a fast server cannot fill memory
// between two passes of the window messages.
constexpr size_t kListLinesAhead = 256;
// How long a log-off waits for the server's answer to QUIT.
constexpr long kQuitTimeoutSeconds = 10;
constexpr const char* kAborted = "Aborted";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsMonth(std::string_view s) {
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (s.size() != 3) return false;
  for (const char* m : months)
    if (StartsWithNoCase(s, m)) return true;
  return false;
}

// "15:30", "5:07" or a year such as "2000".
bool IsTimeOrYear(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return s.size() == 4 && IsDigits(s);
  return (colon == 1 || colon == 2) && s.size() == colon + 3 && IsDigits(s.substr(0, colon)) &&
         IsDigits(s.substr(colon + 1));
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string EncodeSegment(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    const size_t j = std::min(path.find('/', i), path.size());
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// path taken from base (an absolute path, or one relative to the logon
// directory when empty or without a leading "/"), with "." and ".." resolved.
std::string JoinPath(const std::string& base, const std::string& path) {
  const bool fromRoot = !path.empty() && path[0] == '/';
  const bool absolute = fromRoot || (!base.empty() && base[0] == '/');
  std::vector<std::string> parts;
  if (!fromRoot) parts = Segments(base);
  for (auto& p : Segments(path)) {
    if (p == ".") continue;
    if (p == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (p != ".." || !absolute) {
      parts.push_back(p);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// A name that becomes part of a command must not carry a line break.
void CheckName(const std::string& name, const char* what) {
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EIPWCore(std::string("Invalid ") + what + ": it contains a line break or NUL");
}

// A host name or address, nothing that would change the URL around it.
void CheckHost(const std::string& host) {
  if (host.empty()) throw EIPWCore("No remote host given");
  for (unsigned char c : host)
    if (!std::isalnum(c) && std::string_view(".-_:[]%").find(static_cast<char>(c)) == std::string_view::npos)
      throw EIPWCore("Invalid remote host " + host);
}

std::string OptionError(CURLoption option, CURLcode rc) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  const std::string name = known ? known->name : std::to_string(static_cast<int>(option));
  return "Cannot set the FTP option " + name + ": " + curl_easy_strerror(rc);
}

}  // namespace

struct TipwFTP::Impl {
  explicit Impl(TipwFTP* o) : owner(o) {}
  ~Impl() { CloseSession(); }

  TipwFTP* owner;  // null once the component is deleted

  std::string user, password, host, remotePath, remoteFile, localFile, lastReply;
  int port = 21;
  bool passive = false;
  int transferMode = tmDefault;

  int action = ftpNoAction;
  bool running = false;  // an action or a change of directory is under way
  bool abortRequested = false;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool loggedOn = false;
  std::string entryPath;                          // the logon directory as the server named it
  std::string cwd;                                // the working directory: absolute, or relative to the logon directory
  curl_socket_t controlSocket = CURL_SOCKET_BAD;  // the idle session kept by libcurl

  // One request.
  enum class Sink { None, Listing, File } sink = Sink::None;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string pendingLine;  // the listing's unfinished line
  bool overlong = false;    // it passed kListLineLimit: skipped up to its end
  bool paused = false;      // the transfer waits until the events were raised
  std::string filePath;
  std::string tempPath;  // where the file is written until it is whole
  int fd = -1;
  int fileErrno = 0;
  int64_t bytes = 0;
  bool delivered = false;  // listing text or file bytes arrived

  struct Event {
    enum Kind { Trail, DirList, Transfer } kind;
    explicit Event(Kind k) : kind(k) {}
    int direction = 0;
    std::string text;
    ListLine entry;
    int64_t bytes = 0;
  };
  std::deque<Event> events;

  // --- session and request set-up

  void CloseSession() {
    CloseFile();
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
    controlSocket = CURL_SOCKET_BAD;
  }

  // Closes the file; a download that did not end whole leaves nothing.
  void CloseFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
  }

  std::string BaseUrl() const {
    const bool ipv6 = host.find(':') != std::string::npos && host[0] != '[';
    return "ftp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
  }

  // The directory's URL, ending so that a file name may follow.
  std::string DirUrl(const std::string& dir) const {
    std::string url = BaseUrl();
    if (!dir.empty() && dir[0] == '/') url += "%2F";
    for (const auto& s : Segments(dir)) url += EncodeSegment(s) + "/";
    return url;
  }

  // An option that libcurl refuses (one it does not know, a value it does
  // not take) fails the action rather than being left out of the request.
  template <typename T>
  void SetOption(CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK)
      throw EIPWCore(OptionError(option, rc));
  }

  void Prepare(const std::string& url, Sink kind) {
    if (!owner) throw EIPWCore(kAborted);
    // A transfer that ended while it waited leaves nothing to reuse.
    if (paused) CloseSession();
    paused = false;
    CheckHost(host);
    CheckName(user, "user name");
    CheckName(password, "password");
    if (port <= 0 || port > 65535) throw EIPWCore("Invalid remote port " + std::to_string(port));
    GlobalInit();
    if (!multi) multi = curl_multi_init();
    if (!easy) easy = curl_easy_init();
    if (!multi || !easy) throw EIPWCore("Cannot initialise the FTP library");
    curl_easy_reset(easy);
    events.clear();
    sink = kind;
    errbuf[0] = 0;
    pendingLine.clear();
    overlong = false;
    fileErrno = 0;
    bytes = 0;
    delivered = false;

    SetOption(CURLOPT_URL, url.c_str());
    SetOption(CURLOPT_ERRORBUFFER, errbuf);
    SetOption(CURLOPT_NOSIGNAL, 1L);
    SetOption(CURLOPT_VERBOSE, 1L);
    SetOption(CURLOPT_DEBUGFUNCTION, &Impl::DebugCallback);
    SetOption(CURLOPT_DEBUGDATA, this);
    SetOption(CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
    SetOption(CURLOPT_WRITEDATA, this);
    SetOption(CURLOPT_BUFFERSIZE, kBufferSize);
    if (!user.empty()) {
      // Separate options: a proxy logon name such as "user@host:21" holds a colon.
      SetOption(CURLOPT_USERNAME, user.c_str());
      SetOption(CURLOPT_PASSWORD, password.c_str());
    }
    SetOption(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    SetOption(CURLOPT_FTP_USE_EPSV, 0L);
    SetOption(CURLOPT_FTP_USE_EPRT, 0L);
    SetOption(CURLOPT_FTPPORT, passive ? nullptr : "-");
    SetOption(CURLOPT_TRANSFERTEXT, transferMode == tmASCII ? 1L : 0L);
  }

  // --- libcurl callbacks: they only record; events are raised from the loop.

  static size_t WriteCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Impl*>(self)->OnData(data, size * count);
  }

  static int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    int direction;
    switch (type) {
      case CURLINFO_HEADER_OUT: direction = 0; break;
      case CURLINFO_HEADER_IN: direction = 1; break;
      case CURLINFO_TEXT: direction = 2; break;
      default: return 0;
    }
    static_cast<Impl*>(self)->OnTrail(direction, std::string_view(data, size));
    return 0;
  }

  size_t OnData(const char* data, size_t len) {
    if (sink == Sink::Listing && events.size() >= kListLinesAhead) {
      // libcurl hands the same data on again once the transfer goes on.
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    delivered = true;
    if (sink == Sink::Listing) {
      TakeListing(std::string_view(data, len));
    } else if (sink == Sink::File) {
      if (fd < 0 && !OpenFile()) return 0;
      for (size_t done = 0; done < len;) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fileErrno = n < 0 ? errno : EIO;
          return 0;
        }
        done += static_cast<size_t>(n);
      }
      bytes += static_cast<int64_t>(len);
      Event e(Event::Transfer);
      e.bytes = bytes;
      events.push_back(std::move(e));
    }
    return len;
  }

  // Splits listing text into lines, looking at each byte once.
  void TakeListing(std::string_view text) {
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      const std::string_view part = text.substr(0, nl);
      if (!overlong && pendingLine.size() + part.size() > kListLineLimit) {
        overlong = true;
        std::string().swap(pendingLine);
      }
      if (!overlong) pendingLine.append(part);
      if (nl == std::string_view::npos) return;
      if (!overlong) ListingLine(std::move(pendingLine));
      pendingLine.clear();
      overlong = false;
      text.remove_prefix(nl + 1);
    }
  }

  void ListingLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Event e(Event::DirList);
    if (!ParseListLine(line, e.entry)) return;
    e.text = std::move(line);
    events.push_back(std::move(e));
  }

  void OnTrail(int direction, std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = std::min(text.find('\n', start), text.size());
      std::string line(text.substr(start, end - start));
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (direction == 0 && StartsWithNoCase(line, "PASS ")) line = "PASS ********";
      if (direction == 1) lastReply = line;
      Trail(direction, std::move(line));
    }
  }

  void Trail(int direction, std::string text) {
    Event e(Event::Trail);
    e.direction = direction;
    e.text = std::move(text);
    events.push_back(std::move(e));
  }

  // The file is written beside its name and renamed into place when whole,
  // so that a link at the name is replaced, never written through.
  bool OpenFile() {
    if (IsReadOnlyFile(filePath)) {
      fileErrno = EACCES;
      return false;
    }
    const size_t slash = filePath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : filePath.substr(0, std::max<size_t>(slash, 1));
    fd = CreateTemporaryFile(dir, "download", tempPath);
    if (fd < 0) {
      fileErrno = errno;
      tempPath.clear();
    }
    return fd >= 0;
  }

  // Raises the recorded events; a handler's exception leaves through here.
  void Dispatch() {
    while (!events.empty() && owner) {
      Event e = std::move(events.front());
      events.pop_front();
      TipwFTP* o = owner;
      switch (e.kind) {
        case Event::Trail:
          if (o->OnPITrail) o->OnPITrail(o, e.direction, e.text);
          break;
        case Event::DirList:
          if (o->OnDirList)
            o->OnDirList(o, e.text, e.entry.FileName, e.entry.IsDir, e.entry.FileSize, e.entry.FileTime);
          break;
        case Event::Transfer:
          if (o->OnTransfer) o->OnTransfer(o, e.bytes);
          break;
      }
    }
  }

  // --- running a request

  // Runs the prepared request on the window thread; window messages run
  // between short polls. Returns libcurl's result; aborted when an abort
  // was asked for (or the component deleted) before it ended.
  CURLcode Perform(bool& aborted) {
    aborted = false;
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      return CURLE_FAILED_INIT;
    }
    struct Attached {
      Impl& d;
      bool on = true;
      ~Attached() { Detach(); }
      void Detach() {
        if (on) curl_multi_remove_handle(d.multi, d.easy);
        on = false;
      }
    } attached{*this};

    CURLcode result = CURLE_OK;
    bool done = false;
    controlSocket = CURL_SOCKET_BAD;
    for (;;) {
      int active = 0;
      const CURLMcode mc = curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
          done = true;
          result = m->data.result;
        }
      }
      if (mc != CURLM_OK && !done) {
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        result = CURLE_FAILED_INIT;
        done = true;
      }
      if (done) {
        // The session that libcurl keeps for the next request, if any.
        curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &controlSocket);
        break;
      }
      Dispatch();
      if (abortRequested || !owner) break;
      if (paused) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
      }
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
      Application::ProcessMessages();
      if (abortRequested || !owner) break;
    }
    // Removing an unfinished transfer makes libcurl drop its connection (no
    // ABOR is sent); the next request logs on again.
    aborted = !done;
    attached.Detach();
    if (aborted) {
      lastReply = kAborted;
      Trail(2, kAborted);
    }
    Dispatch();
    return result;
  }

  // Perform, and once more on a fresh connection when a reused session
  // turned out to be closed by the server (421) before anything arrived.
  CURLcode PerformRetrying(bool& aborted) {
    CURLcode rc = Perform(aborted);
    long connects = -1;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    if (rc != CURLE_OK && !aborted && !delivered && connects == 0 && lastReply.rfind("421", 0) == 0) {
      Trail(2, "The server closed the session; logging on again");
      Dispatch();
      lastReply.clear();
      SetOption(CURLOPT_FRESH_CONNECT, 1L);
      errbuf[0] = 0;
      pendingLine.clear();
      overlong = false;
      rc = Perform(aborted);
    }
    // A request that failed otherwise than by the server's refusal may leave
    // replies of its own on the control connection (a final reply read in
    // place of the preliminary one that follows it), which the next request
    // would take for its answers: the session goes, and the next action logs
    // on again.
    if (rc != CURLE_OK && !aborted && !Refused()) CloseSession();
    return rc;
  }

  // The server's last reply refused the request (4xx or 5xx).
  bool Refused() const {
    return lastReply.size() >= 3 && (lastReply[0] == '4' || lastReply[0] == '5') && IsDigits(lastReply.substr(0, 3));
  }

  std::string ErrorText(CURLcode rc) const {
    if (fileErrno) return "Cannot write " + localFile + ": " + std::strerror(fileErrno);
    if (Refused()) return lastReply;
    // libcurl keeps the first error text of a request; in active mode that is
    // a harmless complaint about the listening socket's address.
    std::string text = errbuf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text.find("inet_ntop() failed") != std::string::npos) return curl_easy_strerror(rc);
    return text;
  }

  void Check(CURLcode rc, bool aborted) const {
    if (aborted) throw EIPWCore(kAborted);
    if (rc != CURLE_OK) throw EIPWCore(ErrorText(rc));
  }

  void RequireLogon() const {
    if (!loggedOn) throw EIPWCore("Not logged on");
  }

  // The idle session is still open and the server has said nothing since
  // (an unsolicited reply is a 421 before it closes).
  bool SessionAlive() const {
    if (controlSocket == CURL_SOCKET_BAD) return false;
    pollfd p{controlSocket, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // --- actions

  void Run(int a) {
    if (a == ftpAbort) {
      if (running) abortRequested = true;
      return;
    }
    if (a != ftpLogon && a != ftpLogoff && a != ftpListDirectoryLong && a != ftpDownload)
      throw EIPWCore("Unknown action " + std::to_string(a));
    Busy busy(*this, a);
    lastReply.clear();
    switch (a) {
      case ftpLogon: Logon(); break;
      case ftpLogoff: Logoff(); break;
      case ftpListDirectoryLong: List(); break;
      case ftpDownload: Download(); break;
    }
  }

  struct Busy {
    Impl& d;
    Busy(Impl& impl, int a) : d(impl) {
      if (d.running) throw EIPWCore("Busy: another action is running");
      d.running = true;
      d.action = a;
      d.abortRequested = false;
    }
    ~Busy() {
      d.running = false;
      d.action = ftpNoAction;
      d.abortRequested = false;
    }
  };

  void Logon() {
    if (loggedOn) {
      try {
        Logoff();
      } catch (const EIPWCore&) {
      }
    }
    Prepare(BaseUrl(), Sink::None);
    SetOption(CURLOPT_NOBODY, 1L);
    SetOption(CURLOPT_FRESH_CONNECT, 1L);
    bool aborted;
    const CURLcode rc = Perform(aborted);
    Check(rc, aborted);
    const char* entry = nullptr;
    curl_easy_getinfo(easy, CURLINFO_FTP_ENTRY_PATH, &entry);
    entryPath = entry && entry[0] == '/' ? JoinPath("/", entry) : "";
    cwd = entryPath;
    loggedOn = true;
    const std::string wanted = remotePath;
    remotePath = cwd;
    if (wanted.empty()) return;
    try {
      ChangeDirectory(wanted);
    } catch (const EIPWCore&) {
      // A logon that failed leaves no session behind.
      const std::string reply = lastReply;
      try {
        Logoff();
      } catch (const EIPWCore&) {
      }
      lastReply = reply;
      remotePath = wanted;
      throw;
    }
  }

  void Logoff() {
    const bool quit = loggedOn && easy && SessionAlive();
    loggedOn = false;
    remotePath.clear();
    // The session goes also when the request cannot be made.
    struct Closer {
      Impl& d;
      ~Closer() {
        d.cwd.clear();
        d.CloseSession();
      }
    } closer{*this};
    if (!quit) return;
    // No command but QUIT: the same directory, and libcurl closes the
    // session after the request.
    Prepare(DirUrl(cwd), Sink::None);
    SetOption(CURLOPT_NOBODY, 1L);
    SetOption(CURLOPT_FORBID_REUSE, 1L);
    SetOption(CURLOPT_SERVER_RESPONSE_TIMEOUT, kQuitTimeoutSeconds);
    bool aborted;
    const CURLcode rc = Perform(aborted);
    Check(rc, aborted);
  }

  void ChangeDirectory(const std::string& path) {
    CheckName(path, "remote path");
    const std::string target = path.empty() ? entryPath : JoinPath(cwd, path);
    Prepare(DirUrl(target), Sink::None);
    SetOption(CURLOPT_NOBODY, 1L);
    bool aborted;
    const CURLcode rc = PerformRetrying(aborted);
    Check(rc, aborted);
    cwd = target;
    remotePath = cwd;
  }

  void List() {
    RequireLogon();
    CheckName(remoteFile, "remote file");
    Prepare(DirUrl(cwd), Sink::Listing);
    const std::string command = remoteFile.empty() ? "LIST" : "LIST " + remoteFile;
    SetOption(CURLOPT_CUSTOMREQUEST, command.c_str());
    bool aborted;
    const CURLcode rc = PerformRetrying(aborted);
    if (rc == CURLE_OK && !aborted && !overlong && !pendingLine.empty()) {
      ListingLine(pendingLine);
      pendingLine.clear();
      Dispatch();
    }
    Check(rc, aborted);
  }

  void Download() {
    RequireLogon();
    if (remoteFile.empty()) throw EIPWCore("No remote file given");
    if (localFile.empty()) throw EIPWCore("No local file given");
    CheckName(remoteFile, "remote file");
    filePath = MapPath(localFile);
    Prepare(DirUrl(cwd) + EncodeSegment(remoteFile), Sink::File);
    struct FileCloser {
      Impl& d;
      ~FileCloser() { d.CloseFile(); }
    } closer{*this};
    bool aborted;
    CURLcode rc = PerformRetrying(aborted);
    if (rc == CURLE_OK && !aborted) {
      if (fd < 0 && !OpenFile()) rc = CURLE_WRITE_ERROR;  // an empty file
      if (fd >= 0 && ::close(fd) != 0 && rc == CURLE_OK) {
        fileErrno = errno;
        rc = CURLE_WRITE_ERROR;
      }
      fd = -1;
      if (rc == CURLE_OK) {
        if (const int err = RenameIntoPlace(tempPath, filePath)) {
          fileErrno = err;
          rc = CURLE_WRITE_ERROR;
        } else {
          tempPath.clear();
        }
      }
    }
    Check(rc, aborted);
  }

  void SetRemotePath(const std::string& path) {
    if (!loggedOn) {
      remotePath = path;
      return;
    }
    Busy busy(*this, ftpNoAction);
    lastReply.clear();
    ChangeDirectory(path);
  }
};

// --- listing lines

bool TipwFTP::ParseListLine(const std::string& line, ListLine& entry) {
  // Tokens are read up to the first date that fits, keeping the last five:
  // the month m needs the size before it, the day and the time after it and
  // a name after those.
  struct Token {
    size_t begin = 0, end = 0;
  };
  const std::string_view all(line);
  Token ring[5];
  size_t count = 0;
  char kind = 0;  // the first character of the mode
  auto text = [&](size_t k) {
    const Token& t = ring[k % 5];
    return all.substr(t.begin, t.end - t.begin);
  };
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    const size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    ring[count % 5] = {b, i};
    if (count == 0) {
      const std::string_view mode = text(0);
      if (mode.size() < 10 || std::string_view("-dlbcps").find(mode[0]) == std::string_view::npos) return false;
      kind = mode[0];
    }
    if (++count < 6) continue;
    const size_t m = count - 4;
    if (!IsMonth(text(m)) || !IsDigits(text(m - 1)) || !IsDigits(text(m + 1)) || !IsTimeOrYear(text(m + 2))) continue;
    int day = 0;
    const auto dayText = text(m + 1);
    std::from_chars(dayText.data(), dayText.data() + dayText.size(), day);
    if (day < 1 || day > 31) continue;
    int64_t size = 0;
    const auto sizeText = text(m - 1);
    if (std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size).ec != std::errc()) return false;
    // The name follows the time field after one blank and may hold blanks.
    std::string name = line.substr(ring[(m + 2) % 5].end + 1);
    if (kind == 'l') {
      const size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.erase(arrow);
    }
    if (name.empty()) return false;
    entry.FileName = std::move(name);
    entry.IsDir = kind == 'd';
    entry.FileSize = size;
    // The time of day with two-digit hours ("5:07" becomes "05:07").
    const std::string_view month = text(m), timeOrYear = text(m + 2);
    char dayDigits[4];
    const auto dayEnd = std::to_chars(dayDigits, dayDigits + sizeof dayDigits, day).ptr;
    std::string& time = entry.FileTime;
    time.assign(month);
    time += ' ';
    time.append(dayDigits, dayEnd);
    time += ' ';
    if (timeOrYear.find(':') == 1) time += '0';
    time += timeOrYear;
    return true;
  }
  return false;
}

// --- the component

TipwFTP::TipwFTP() : d_(std::make_shared<Impl>(this)) {}

TipwFTP::~TipwFTP() {
  // A running action holds the state until it has unwound.
  d_->owner = nullptr;
}

const std::string& TipwFTP::User() const { return d_->user; }
void TipwFTP::SetUser(const std::string& user) { d_->user = user; }
const std::string& TipwFTP::Password() const { return d_->password; }
void TipwFTP::SetPassword(const std::string& password) { d_->password = password; }
const std::string& TipwFTP::RemoteHost() const { return d_->host; }
void TipwFTP::SetRemoteHost(const std::string& host) { d_->host = host; }
int TipwFTP::RemotePort() const { return d_->port; }
void TipwFTP::SetRemotePort(int port) { d_->port = port; }
std::string TipwFTP::RemotePath() const { return d_->remotePath; }

void TipwFTP::SetRemotePath(const std::string& path) {
  auto keep = d_;
  keep->SetRemotePath(path);
}

const std::string& TipwFTP::RemoteFile() const { return d_->remoteFile; }
void TipwFTP::SetRemoteFile(const std::string& file) { d_->remoteFile = file; }
const std::string& TipwFTP::LocalFile() const { return d_->localFile; }
void TipwFTP::SetLocalFile(const std::string& file) { d_->localFile = file; }
bool TipwFTP::Passive() const { return d_->passive; }
void TipwFTP::SetPassive(bool passive) { d_->passive = passive; }
int TipwFTP::TransferMode() const { return d_->transferMode; }
void TipwFTP::SetTransferMode(int mode) { d_->transferMode = mode; }
int TipwFTP::Action() const { return d_->action; }

void TipwFTP::SetAction(int action) {
  auto keep = d_;
  keep->Run(action);
}

const std::string& TipwFTP::LastReply() const { return d_->lastReply; }

std::string TipwFTP::WinsockInfo() const {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  std::string info = std::string("libcurl/") + v->version;
  if (v->ssl_version) info += std::string(" ") + v->ssl_version;
  return info;
}

std::string TipwFTP::WinsockStatus() const {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  std::string status = d_->running ? " (busy" : " (ready";
  if (v->features & CURL_VERSION_IPV6) status += "; IPv6";
  if (v->features & CURL_VERSION_ASYNCHDNS) status += "; asynchronous DNS";
  if (v->features & CURL_VERSION_LARGEFILE) status += "; large files";
  return status + ")";
}

}  // namespace platform
