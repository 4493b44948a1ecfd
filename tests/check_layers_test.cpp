// scripts/check-layers on small source trees: which includes it refuses
// where, and that it names each offending line.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/Files.h"
#include "support/Process.h"
#include "support/TestSupport.h"

using namespace tidewell_test;

namespace {

// Runs the script as a child process, once for a source tree built from each row of the table. A
// tree holds one file whose second line is the row's line. Exit status 1 stands for a refusal and
// 0 for acceptance, and a refusal must also report the place on standard error. The path decides
// as much as the header does: sqlite3.h is refused in src/database and accepted in
// src/platform/db.
TEST(CheckLayers, RefusesIncludesAcrossTheLayers) {
  const struct {
    const char* file;
    const char* line;
    bool refused;
  } cases[] = {
      {"src/collection/Listing.cpp", "#include <fcntl.h>", true},
      {"src/database/Table.cpp", "#include <sqlite3.h>", true},
      {"src/shell/Ftp.h", "  #  include \"curl/curl.h\"", true},
      {"src/commands/Unpack.cpp", "#include <zip.h>", true},
      {"src/commands/Run.cpp", "#include <sys/wait.h>", true},
      {"src/shell/Dirs.cpp", "#include <dirent.h>", true},
      {"src/platform/db/Db.cpp", "#include \"shell/Utils.h\"", true},                // the layers' order
      {"src/database/Import.cpp", "#include \"commands/ProductDispatch.h\"", true},  // the callers
      {"src/database/Import.h", " # include <collection/TBBSmodule.h>", true},
      {"src/database/Import.cpp", "#include \"shell/TSysInfo.h\"", false},
      {"src/commands/Run.cpp", "#include \"database/TVarnholdeDbModule.h\"", false},
      {"src/collection/Walk.cpp", "#include \"commands/ReceivedLog.h\"", false},
      {"src/platform/db/Db.cpp", "#include <sqlite3.h>", false},
      {"src/platform/files/Files.cpp", "#include <unistd.h>", false},
      {"src/shell/Window.cpp", "#include <QMainWindow>", false},
      {"src/shell/Utils.cpp", "#include \"platform/files/Files.h\"", false},
      {"src/collection/Listing.cpp", "#include <cstdio>", false},
      {"src/collection/Listing.cpp", "// ::open was here, <unistd.h> is not", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    // A fresh tree per row keeps rows with the same path apart: src/database/Import.cpp is refused
    // with one include and accepted with another.
    TempDir root;
    const std::string path = root.Path() + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::WriteFileBytes(path, std::string("// a source\n") + c.line + "\n"));
    Process check({std::string(TIDEWELL_SOURCE_DIR) + "/scripts/check-layers", root.Path()}, root.Path());
    int code = -1;
    ASSERT_TRUE(check.Wait(20000, code));
    EXPECT_EQ(code, c.refused ? 1 : 0) << check.Stderr();
    if (c.refused) {
      // For the first row this looks for "src/collection/Listing.cpp:2:", a path relative to the
      // tree's root.
      EXPECT_NE(check.Stderr().find(std::string(c.file) + ":2:"), std::string::npos) << check.Stderr();
    }
  }
}

}  // namespace
