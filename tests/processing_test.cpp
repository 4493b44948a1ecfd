// The processing of received archives: unpacking, the archive copy, the
// ordering of the info files and the dispatch lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "collection/TBBSmodule.h"
#include "commands/ReceivedLog.h"
#include "commands/UnpackedFiles.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "platform/ui/Console.h"
#include "support/TestDates.h"
#include "support/WindowFixture.h"
#include "support/ZipFiles.h"

using namespace platform;
using tidewell_test::At;
using tidewell_test::MakeZip;

namespace {

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// The window's messages run between the entries of an archive (a queued call
// sees it half unpacked), so the mailboxes and timers are served during a
// long unpacking.
TEST_F(Processing, WindowMessagesRunBetweenTheEntriesOfAnArchive) {
  std::vector<tidewell_test::ZipEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"e" + std::to_string(i) + ".txt", "x"});
  MakeZip(Down("many.zip"), entries);
  Receive({"many.zip"});
  // The archive and its entries, beside the hidden lists.
  const auto visible = [&] {
    const auto names = Listing(down_);
    return static_cast<size_t>(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }));
  };
  std::vector<size_t> seen;
  bool watching = true;
  std::function<void()> watch = [&] {
    if (!watching) return;
    seen.push_back(visible());
    QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
  W->BBSProcessFiles();
  watching = false;
  Application::ProcessMessages();
  EXPECT_EQ(visible(), 21u);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](size_t n) { return n > 1 && n < 21; }))
      << ::testing::PrintToString(seen);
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
  EXPECT_GE(LoggedIndex("Error: Entry RN01.JPG of rn.zip skipped: damaged ("), 0);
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
  clock_->Set(At(2001, 6, 15, 14, 37, 24));
  const TDateTime now = Now();
  for (auto [name, hours] :
       {std::pair{"old.zip", 168.0 + 2.0 / 3600}, std::pair{"edge.zip", 168.0}, std::pair{"young.zip", 167.0}}) {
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
  for (const char* n :
       {"RN31.INF", "PP12.INF", "WK12.INF", "RN01.INF", "PP24.INF", "RN30.INF", "RN02.INF", "PP06.INF", "WK06.INF"})
    Info(n);
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_EQ(Dispatched(),
            (std::vector<std::string>{"PP12", "PP24", "PP06", "RN30", "RN31", "RN01", "RN02", "WK06", "WK12"}));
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

// Each clean-up of the archive directory before a copy deletes what a full
// search at that moment would: the cut-off moves with the clock, the copies
// of the same run are among what it finds, and so is a file that someone
// else put there meanwhile. With the detail lines listed, every clean-up
// lists every file.
TEST_F(Processing, ArchiveDirectoryCleanUpFollowsTheMovingCutOff) {
  for (const int debug : {5, 40}) {
    SCOPED_TRACE(debug);
    const std::string archive = dir_->File("archive" + std::to_string(debug));
    std::filesystem::create_directory(archive);
    W->DestDir = archive;
    W->DebugLevel = debug;
    W->WissenClick(nullptr);
    // File times have two-second resolution: the cut-offs fall on even seconds.
    clock_->Set(At(2001, 6, 15, 14, 37, 24));
    const TDateTime t0 = Now();
    const auto put = [&](const std::string& path, double hoursAgo) {
      ASSERT_TRUE(SetLastWriteTime(path, LocalDateTimeToFileTime(t0 - hoursAgo / 24)));
    };
    for (auto [name, hours] :
         {std::pair{"f1.zip", 167.5}, {"f2.zip", 166.0}, {"young.zip", 1.0}, {"note.txt", 200.0}}) {
      ASSERT_TRUE(WriteFileBytes(archive + "/" + name, "old"));
      put(archive + "/" + name, hours);
    }
    for (auto [name, hours] : {std::pair{"a1.zip", 167.8}, {"a2.zip", 167.0}, {"a3.zip", 0.0}}) {
      MakeZip(Down(name), {{std::string(name) + ".txt", "x"}});
      put(Down(name), hours);
    }
    // Before the second archive the clock moves half an hour, before the
    // third one hour more, and another file arrives.
    platform::SetConsoleRecorder([&](const std::string& listed) {
      const std::string line = listed.substr(6);
      if (line == "unzip: a2.zip") clock_->Advance(1800);
      if (line == "unzip: a3.zip") {
        clock_->Advance(3600);
        ASSERT_TRUE(WriteFileBytes(archive + "/other.zip", "theirs"));
        put(archive + "/other.zip", 200);
        const timespec changed[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, archive.c_str(), changed, 0);
      }
    });
    Receive({"a1.zip", "a2.zip", "a3.zip"});
    W->BBSProcessFiles();
    tidewell_test::InstallProcessDefaults();
    EXPECT_EQ(Listing(archive), (std::vector<std::string>{"a3.zip", "f2.zip", "note.txt", "young.zip"}));
    if (debug < 40) continue;
    // Per clean-up: the files listed and those deleted, in the order logged.
    std::vector<std::string> runs;
    bool inRun = false;
    for (const auto& l : Logged()) {
      if (l == "Delrel: " + archive + "\\*.zip 168") {
        runs.emplace_back();
        inRun = true;
      } else if (l == "Delrel: ...") {
        inRun = false;
      } else if (inRun && l.rfind("Delete ", 0) == 0) {
        runs.back() += " -" + l.substr(l.rfind('\\') + 1);
      } else if (inRun && l.find(".zip") != std::string::npos) {
        runs.back() += " " + l.substr(l.rfind(' ') + 1);
      }
    }
    EXPECT_EQ(runs, (std::vector<std::string>{" f1.zip f2.zip young.zip", " a1.zip -a1.zip f1.zip f2.zip young.zip",
                                              " a2.zip -a2.zip f1.zip -f1.zip f2.zip other.zip -other.zip young.zip"}));
  }
}

// Names are case-insensitive: a copy replaces the archive whose name differs
// from it only in case, and lands under its name when there is none.
TEST_F(Processing, CopiesReplaceArchivesWhoseNamesDifferInCase) {
  const std::string archive = dir_->File("archive");
  std::filesystem::create_directory(archive);
  W->DestDir = archive;
  ASSERT_TRUE(WriteFileBytes(archive + "/RN01.ZIP", "an earlier copy"));
  for (const char* name : {"rn01.zip", "rn02.zip"}) MakeZip(Down(name), {{"X.TXT", name}});
  Receive({"rn01.zip", "rn02.zip"});
  W->BBSProcessFiles();
  EXPECT_EQ(Listing(archive), (std::vector<std::string>{"RN01.ZIP", "rn02.zip"}));
  std::string copy, original;
  ASSERT_TRUE(ReadFileBytes(archive + "/RN01.ZIP", copy));
  ASSERT_TRUE(ReadFileBytes(Down("rn01.zip"), original));
  EXPECT_EQ(copy, original);
}

TEST_F(Processing, AnEntryNamedLikeItsArchiveIsSkipped) {
  const std::string archive = dir_->File("archive");
  std::filesystem::create_directory(archive);
  W->DestDir = archive;
  MakeZip(Down("rn0105.zip"), {{"RN0105.INF", std::string(80, 'r')}, {"RN0105.ZIP", "the inner archive"}});
  std::string original, copy;
  ASSERT_TRUE(ReadFileBytes(Down("rn0105.zip"), original));
  Receive({"rn0105.zip"});
  EXPECT_TRUE(W->BBSProcessFiles());
  EXPECT_TRUE(Logged("Error: Entry RN0105.ZIP of rn0105.zip skipped: named like its archive"));
  EXPECT_TRUE(Logged("Processing radar image (RN0105)"));
  ASSERT_TRUE(ReadFileBytes(archive + "/rn0105.zip", copy));
  EXPECT_EQ(copy, original) << "the archive directory holds the archive itself";
}

// Every file that a processing unpacked goes at the start of the next one,
// whatever its kind, once its time has passed, as the clean-up masks have
// it; a download of that collection under such a name stays, and so does
// the archive, which has its own rule.
TEST_F(Processing, UnpackedFilesOfEveryKindGoAtTheNextProcessing) {
  const auto dosDate = [](int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) * 512 + mo * 32 + d); };
  const uint16_t noon = 12 * 2048;
  MakeZip(Down("rn01.zip"), {{"RN01.INF", std::string(80, 'i'), false, dosDate(2001, 6, 15), noon},
                             {"RN01.GIF", "image", false, dosDate(2001, 6, 15), noon},
                             {"RN01.DAT", "data", false, dosDate(2001, 6, 15), noon},
                             {"LATER.GIF", "dated tomorrow", false, dosDate(2001, 6, 16), noon}});
  Receive({"rn01.zip"});
  W->BBSProcessFiles();
  const std::string list = UnpackedFiles::FileName;
  EXPECT_EQ(Listing(down_),
            (std::vector<std::string>{list, "LATER.GIF", "RN01.DAT", "RN01.GIF", "RN01.INF", "rn01.zip"}))
      << "the files of a run stay until the next one";

  ASSERT_TRUE(WriteFileBytes(Down("RN01.DAT"), "downloaded"));
  Receive({"RN01.DAT"});
  W->BBSProcessFiles();
  EXPECT_EQ(Listing(down_), (std::vector<std::string>{list, "LATER.GIF", "RN01.DAT", "rn01.zip"}));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(Down("RN01.DAT"), data));
  EXPECT_EQ(data, "downloaded");
  EXPECT_EQ(UnpackedFiles::Listed(down_), std::vector<std::string>{"LATER.GIF"});

  clock_->Set(At(2001, 6, 16, 12, 0, 2));
  W->BBSProcessFiles();
  EXPECT_EQ(Listing(down_), (std::vector<std::string>{"RN01.DAT", "rn01.zip"}));
}

// Names that an earlier program received and never processed are handled
// when the download directory is set, as the close handles what is left:
// the download is deleted, so that the next collection fetches it again,
// and so is what an unpacking that was cut left behind. Names that this
// program still holds wait for their processing.
TEST_F(Processing, WhatAnEarlierProgramLeftUnprocessedIsFetchedAgain) {
  for (const char* name : {"left.zip", "done.zip", "held.zip", "cu", ".tw-unzip-77-0"})
    ASSERT_TRUE(WriteFileBytes(Down(name), "x"));
  for (const char* name : {"left.zip", "done.zip", "held.zip"}) ASSERT_TRUE(ReceivedLog::Add(down_, name));
  ReceivedLog::Done(down_, "done.zip");
  // A line that a crash cut off is no name, and neither is a path.
  std::string log;
  ASSERT_TRUE(ReadFileBytes(Down(ReceivedLog::FileName), log));
  ASSERT_TRUE(WriteFileBytes(dir_->File("outside.zip"), "not in the download directory"));
  ASSERT_TRUE(WriteFileBytes(Down(ReceivedLog::FileName), log + "+../outside.zip\n+cu"));
  W->ReceivedFiles->Add("held.zip");
  BBSmodule->TempDir = "";
  Queue({"BBS SET TEMPDIR " + down_});
  W->Command(W->Timer.get());
  EXPECT_EQ(BBSmodule->TempDir, down_);
  EXPECT_EQ(Outgoing(),
            (std::vector<std::string>{"Communication program started (Ftp) ", "Non processed file: left.zip"}));
  EXPECT_EQ(Listing(down_), (std::vector<std::string>{ReceivedLog::FileName, "cu", "done.zip", "held.zip"}));
  EXPECT_EQ(ReceivedLog::Listed(down_), std::vector<std::string>{"held.zip"});
  // The close deletes what this program still holds, and its listing.
  CloseWindow();
  EXPECT_TRUE(Logged("Non processed file: held.zip"));
  EXPECT_EQ(Listing(down_), (std::vector<std::string>{"cu", "done.zip"}));
  EXPECT_TRUE(FileExists(dir_->File("outside.zip")));
}

}  // namespace
