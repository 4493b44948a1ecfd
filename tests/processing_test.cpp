// The processing of received archives: unpacking, the archive copy, the
// ordering of the info files and the dispatch lines.

#include <gtest/gtest.h>

#include <filesystem>

#include "collection/TBBSmodule.h"
#include "platform/files/Files.h"
#include "support/WindowFixture.h"
#include "support/ZipFiles.h"

using namespace platform;
using tidewell_test::MakeZip;

namespace {

class Processing : public tidewell_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    down_ = dir_->File("down");
    std::filesystem::create_directory(down_);
    BBSmodule->TempDir = down_;
    W->DebugLevel = 5;
  }
  std::string Down(const std::string& name) const { return down_ + "/" + name; }
  void Receive(const std::vector<std::string>& names) {
    for (const auto& n : names) W->ReceivedFiles->Add(n);
  }
  // The base names in the order they were dispatched.
  std::vector<std::string> Dispatched() const {
    std::vector<std::string> r;
    for (const auto& l : Logged())
      if (l.rfind("Processing: ", 0) == 0) r.push_back(l.substr(12));
    return r;
  }
  void Info(const std::string& name) { ASSERT_TRUE(WriteFileBytes(Down(name), std::string(80, 'i'))); }
  std::string down_;
};

TEST_F(Processing, NothingReceivedNothingFound) {
  EXPECT_FALSE(W->BBSProcessFiles());
  EXPECT_FALSE(Logged("Unzipping files..."));
  EXPECT_TRUE(Logged("BBSProcessFiles: "));
}

TEST_F(Processing, UnpacksEveryZipNameAndLeavesTheRest) {
  for (const char* n : {"a.zip", "B.ZIP", "c.Zip", "d.e.zip"})
    MakeZip(Down(n), {{std::string("sub/") + n + ".txt", "x"}});
  ASSERT_TRUE(WriteFileBytes(Down("x.zip.old"), "not unpacked"));
  ASSERT_TRUE(WriteFileBytes(Down("noext"), "not unpacked"));
  Receive({"a.zip", "B.ZIP", "c.Zip", "d.e.zip", "x.zip.old", "noext"});
  EXPECT_FALSE(W->BBSProcessFiles());
  EXPECT_TRUE(Logged("Unzipping files..."));
  EXPECT_TRUE(W->ReceivedFiles->Empty());
  for (const char* n : {"a.zip.txt", "B.ZIP.txt", "c.Zip.txt", "d.e.zip.txt"}) EXPECT_TRUE(FileExists(Down(n))) << n;
  EXPECT_TRUE(Logged("unzip: x.zip.old"));
  EXPECT_TRUE(FileExists(Down("x.zip.old")));
  EXPECT_TRUE(FileExists(Down("noext")));
  EXPECT_TRUE(FileExists(Down("a.zip"))) << "the archive stays for the next listing";
}

TEST_F(Processing, FailedArchivesAreLoggedAndDeleted) {
  ASSERT_TRUE(WriteFileBytes(Down("bad.zip"), "this is no zip archive"));
  MakeZip(Down("good.zip"), {{"RN01.INF", std::string(80, 'r')}});
  Receive({"bad.zip", "gone.zip", "good.zip"});
  EXPECT_TRUE(W->BBSProcessFiles());
  const auto log = Logged();
  int errors = 0;
  for (const auto& l : log) errors += l.rfind("Error: ", 0) == 0;
  EXPECT_EQ(errors, 2);
  EXPECT_FALSE(FileExists(Down("bad.zip")));
  EXPECT_TRUE(FileExists(Down("good.zip")));
  EXPECT_TRUE(Logged("Processing radar image (RN01)"));
}

TEST_F(Processing, DamagedEntryIsSkippedAndTheArchiveCopied) {
  const std::string archive = dir_->File("archive");
  std::filesystem::create_directory(archive);
  W->DestDir = archive;
  W->DebugLevel = 30;
  MakeZip(Down("rn.zip"), {{"RN01.INF", std::string(80, 'a'), true}, {"RN01.JPG", std::string(4000, 'j'), true}});
  tidewell_test::CorruptEntry(Down("rn.zip"), "RN01.JPG", 100);
  const FILETIME stamp = UnixToFileTime(1700000000);
  ASSERT_TRUE(SetLastWriteTime(Down("rn.zip"), stamp));
  Receive({"rn.zip"});
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_TRUE(FileExists(Down("RN01.INF")));
  EXPECT_FALSE(FileExists(Down("RN01.JPG")));
  EXPECT_TRUE(Logged("Trying to copy file " + down_ + "\\rn.zip"));
  EXPECT_TRUE(Logged("File " + down_ + "\\rn.zip copied"));
  FILETIME copied;
  ASSERT_TRUE(GetLastWriteTime(archive + "/rn.zip", copied));
  EXPECT_EQ(CompareFileTime(copied, stamp), 0) << "the copy keeps the listing time";
}

TEST_F(Processing, ArchiveDirectoryKeepsSevenDays) {
  const std::string archive = dir_->File("archive");
  std::filesystem::create_directory(archive);
  W->DestDir = archive;
  // File times have two-second resolution: the cut-off falls on an even second.
  clock_->Set(ComposeDateTime(EncodeDate(2001, 6, 15), EncodeTime(14, 37, 24, 0)));
  const TDateTime now = Now();
  for (auto [name, hours] : {std::pair{"old.zip", 168.0 + 2.0 / 3600}, std::pair{"edge.zip", 168.0},
                             std::pair{"young.zip", 167.0}}) {
    ASSERT_TRUE(WriteFileBytes(archive + "/" + name, "z"));
    ASSERT_TRUE(SetLastWriteTime(archive + "/" + name, LocalDateTimeToFileTime(now - hours / 24.0)));
  }
  MakeZip(Down("new.zip"), {{"WK06.INF", std::string(80, 'w')}});
  Receive({"new.zip"});
  W->BBSProcessFiles();
  EXPECT_FALSE(FileExists(archive + "/old.zip"));
  EXPECT_TRUE(FileExists(archive + "/edge.zip"));
  EXPECT_TRUE(FileExists(archive + "/young.zip"));
  EXPECT_TRUE(FileExists(archive + "/new.zip"));
}

TEST_F(Processing, NoArchiveDirectoryNoCopy) {
  W->DebugLevel = 30;
  MakeZip(Down("new.zip"), {{"WK06.INF", std::string(80, 'w')}});
  Receive({"new.zip"});
  W->BBSProcessFiles();
  EXPECT_EQ(LoggedIndex("Trying to copy file "), -1);
  EXPECT_EQ(LoggedIndex("Delrel: \\*.zip"), -1);
}

TEST_F(Processing, OrdersTheInfoFilesByGroup) {
  for (const char* n : {"RN31.INF", "PP12.INF", "WK12.INF", "RN01.INF", "PP24.INF", "RN30.INF", "RN02.INF",
                        "PP06.INF", "WK06.INF"})
    Info(n);
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"PP12", "PP24", "PP06", "RN30", "RN31", "RN01", "RN02", "WK06",
                                                    "WK12"}));
  EXPECT_TRUE(Logged("Processing pressure map (PP12)"));
  EXPECT_TRUE(Logged("Processing text short range  (WK06)"));
}

TEST_F(Processing, GroupsThatStaySorted) {
  for (const char* n : {"TN12.INF", "TN15.INF", "TX05.INF", "wk06.inf", "WK12.INF", "RD04.INF", "RD07.INF"}) Info(n);
  ASSERT_TRUE(WriteFileBytes(Down("EV00.INF"), ""));  // empty: not listed
  W->BBSProcessFiles();
  // TN starts with "1"; TX is a group of one; wk and WK are two groups; RD ends with "0".
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"RD04", "RD07", "TN12", "TN15", "TX05", "wk06", "WK12"}));
  EXPECT_TRUE(Logged("Processing text short range  (wk06)"));
  EXPECT_TRUE(Logged("Processing text short range  (WK12)"));
  EXPECT_TRUE(Logged("Processing temperature map minimum (TN12)"));
  EXPECT_TRUE(Logged("Processing temperature map maximum (TX05)"));
}

TEST_F(Processing, EveryCodeHasItsLine) {
  struct Case {
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"WL01.INF", "Processing text medium range (WL01)"},
      {"TK01.INF", "Processing table hourly forecast (TK01)"},
      {"TM01.INF", "Processing table 3-hourly forecast (TM01)"},
      {"TL01.INF", "Processing table daily forecast (TL01)"},
      {"OB01.INF", "Processing observations (OB01)"},
      {"RG01.INF", "Processing radar image (RG01)"},
      {"EI01.INF", "Processing satellite infrared (EI01)"},
      {"EV01.INF", "Processing satellite visible (EV01)"},
      {"RR01.INF", "Processing precipitation map (RR01)"},
      {"PR01.INF", "Processing precipitation map (PR01)"},
      {"NI01.INF", "No processing required for these files: NI01"},
      {"A.inf", "No processing required for these files: A"},
      {"wk06.x.inf", "Processing text short range  (wk06)"},
  };
  for (const Case& c : cases) Info(c.file);
  EXPECT_TRUE(W->BBSProcessFiles());
  for (const Case& c : cases) EXPECT_TRUE(Logged(c.line)) << c.line;
}

TEST_F(Processing, UnknownCodesStillCountAsFound) {
  Info("ZZ01.INF");
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_TRUE(Logged("No processing required for these files: ZZ01"));
}

}  // namespace
