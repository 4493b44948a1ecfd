// Program entry: --help and --version print and end; every other argument
// is passed over. An escaping error goes to the platform's display of
// errors; the exit code is 0.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/app/Thread.h"
#include "platform/files/Files.h"
#include "shell/frmCommBBS.h"

namespace {

void PrintUsage() {
  const std::string stem = platform::ProgramFileStem();
  std::printf(
      "usage: tidewell [--help | --version]\n"
      "\n"
      "Tidewell collects weather products for the presentation program. It reads\n"
      "command lines from the shared-memory mailbox /dev/shm/Mailbox-PresToComm,\n"
      "fetches the products that are missing or changed from the data server by\n"
      "FTP, unpacks them, records them in the SQLite tables of the data directory\n"
      "that BBS OPEN names, and reports every step through /dev/shm/Mailbox-CommToPres.\n"
      "It runs behind a tray icon; without a display it runs headless and writes\n"
      "its log to standard error. SIGTERM, SIGINT and SIGHUP end it in order.\n"
      "\n"
      "Files:\n"
      "  %sini  in the current directory: the window layout (24 bytes, binary),\n"
      "                written at the end\n"
      "  %sdbg  in the current directory: a line DEBUG=n sets the log level\n"
      "  $XDG_CONFIG_HOME/tidewell/registry.ini (default ~/.config/tidewell/):\n"
      "                the NetworkManager profile to dial, InternetProfile= in the\n"
      "                group [RemoteAccess]\n"
      "\n"
      "Environment:\n"
      "  TIDEWELL_DATA_SERVER  host name of the data server (built in: %s)\n"
      "  TIDEWELL_FTP_PORT     its FTP port, also through a proxy (default 21)\n"
      "  DISPLAY, WAYLAND_DISPLAY  the desktop; without either, headless\n"
      "  XDG_CONFIG_HOME       where registry.ini is looked for\n",
      stem.c_str(), stem.c_str(), TIDEWELL_DATA_SERVER);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tidewell %s\n", TIDEWELL_VERSION);
      return 0;
    }
  }
  // The main window, which frmCommBBS names while it lives.
  std::unique_ptr<TfrmCommBBS> window;
  try {
    Application::Initialize(argc, argv);
    window = std::make_unique<TfrmCommBBS>(nullptr);
    // The window stays hidden when the loop starts; a second copy has asked
    // the loop to end already.
    Application::Run();
  } catch (const Exception& e) {
    Application::HandleException(e);
  } catch (...) {
    // A failed set-up has shown its own message already.
  }
  window.reset();
  TThread::ShutdownAll();
  return 0;
}
