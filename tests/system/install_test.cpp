// The program as the install rules lay it out: installed into a scratch
// prefix, moved elsewhere as a whole and started headless from there.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

TEST(Install, TheMovedInstallationFindsItsModuleAndEndsOnExit) {
  TempDir dir;
  const std::string staged = dir.File("staged");
  Process install({TIDEWELL_CMAKE_COMMAND, "--install", TIDEWELL_BINARY_DIR, "--prefix", staged}, dir.Path());
  int code = -1;
  ASSERT_TRUE(install.Wait(60000, code));
  ASSERT_EQ(code, 0) << install.Stdout() << install.Stderr();

  // Nothing may point into the staging prefix or the build tree.
  const std::string prefix = dir.File("moved");
  std::filesystem::rename(staged, prefix);
  for (const char* file : {"bin/tidewell", "lib/tidewell/libtidewell-inet-nm.so",
                           "share/icons/hicolor/32x32/apps/tidewell.png", "share/applications/tidewell.desktop"})
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;

  // The dynamic loader names every file that it loads and initialises.
  TempDir work;
  Process tidewell({prefix + "/bin/tidewell"}, work.Path(),
                   {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"LD_DEBUG", "files"}});
  ASSERT_TRUE(tidewell.Started());
  ChildProcess peer(ToolPath("tidewell-peer"), {"--send", "EXIT", "--timeout", "40"});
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
