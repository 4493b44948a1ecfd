// The program as the install rules lay it out: staged under DESTDIR for a
// prefix, moved from the stage to that prefix as a package would be, and
// started from its desktop entry's Exec line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

// The value of the desktop entry's Exec key, "" when there is none.
std::string ExecLine(const std::string& entry) {
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return "";
}

TEST(Install, TheInstallationStartsFromItsDesktopEntryAndEndsOnExit) {
  TempDir dir;
  const std::string prefix = dir.File("opt/tidewell");
  const std::string staged = dir.File("stage");
  Process install({"/usr/bin/env", "DESTDIR=" + staged, TIDEWELL_CMAKE_COMMAND, "--install", TIDEWELL_BINARY_DIR,
                   "--prefix", prefix},
                  dir.Path());
  int code = -1;
  ASSERT_TRUE(install.Wait(60000, code));
  ASSERT_EQ(code, 0) << install.Stdout() << install.Stderr();

  // Nothing may point into the stage or the build tree.
  std::filesystem::create_directories(dir.File("opt"));
  std::filesystem::rename(staged + prefix, prefix);
  std::filesystem::remove_all(staged);
  for (const char* file : {"bin/tidewell", "bin/tidewell-peer", "lib/tidewell/libtidewell-inet-nm.so",
                           "share/icons/hicolor/32x32/apps/tidewell.png", "share/applications/tidewell.desktop"})
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
  // No debug information unless the build asks for it.
  for (const char* file : {"bin/tidewell", "bin/tidewell-peer", "lib/tidewell/libtidewell-inet-nm.so"}) {
    Process sections({"/usr/bin/readelf", "-S", "-W", prefix + "/" + file}, dir.Path());
    ASSERT_TRUE(sections.Wait(10000, code));
    EXPECT_EQ(sections.Stdout().find(".debug_info"), std::string::npos) << file;
  }

  const std::string exec = ExecLine(prefix + "/share/applications/tidewell.desktop");
  ASSERT_EQ(exec, prefix + "/bin/tidewell") << "the full path, no argument";
  // The dynamic loader names every file that it loads and initialises.
  TempDir work;
  Process tidewell({exec}, work.Path(),
                   {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"LD_DEBUG", "files"}});
  ASSERT_TRUE(tidewell.Started());
  ChildProcess peer(prefix + "/bin/tidewell-peer", {"--send", "EXIT", "--timeout", "40"});
  int peerExit = -1;
  ASSERT_TRUE(peer.Wait(45000, &peerExit)) << tidewell.Stderr();
  EXPECT_EQ(peerExit, 0);
  EXPECT_EQ(peer.Texts(), (std::vector<std::string>{"Communication program started (Ftp) ",
                                                    "Communication program stopped", "-- close marker --"}));
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's dlopen looks in its own run path, not the program's.)
  const std::string module = prefix + "/bin/../lib/tidewell/libtidewell-inet-nm.so";
  EXPECT_NE(tidewell.Stderr().find("calling init: " + module + "\n"), std::string::npos)
      << "the module was not loaded from " << module;
#endif
}

}  // namespace
