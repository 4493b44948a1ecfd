// Word splitting, date placeholders, the clock text, the waits and the file copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/app/Messages.h"
#include "platform/app/Timer.h"
#include "platform/files/Files.h"
#include "shell/Errorhandling.h"
#include "shell/Standard.h"
#include "shell/Utils.h"
#include "support/TestDates.h"
#include "support/TestSupport.h"

using namespace platform;
using tidewell_test::At;
using tidewell_test::TestClock;

namespace {

struct WordCase {
  const char* line;
  int n;
  const char* word;
};

TEST(GetWord, FollowsTheWordRules) {
  const WordCase cases[] = {
      {"  BBS   SET  TEMPDIR", 3, "TEMPDIR"},  // leading blanks, runs of blanks
      {"  BBS   SET  TEMPDIR", 1, "BBS"},
      {"  BBS   SET  TEMPDIR", 0, "BBS"},  // n below 1 gives the first word
      {"  BBS   SET  TEMPDIR", -3, "BBS"},
      {"  BBS   SET  TEMPDIR", 4, ""},  // past the end
      {"A \"B C\" D", 2, "B C"},        // quoted word keeps its blanks
      {"A \"B C\" D", 3, "D"},
      {"A \"B C", 2, "B C"},  // unterminated quote runs to the end
      {"\"A\"B C", 1, "A"},   // closing quote ends the word
      {"\"A\"B C", 2, "B"},
      {"\"A\"B C", 3, "C"},
      {"A\"B C", 1, "A\"B"},  // quote inside a word is ordinary
      {"A \"\" B", 2, ""},    // empty quoted word
      {"A \"\" B", 3, "B"},
      {"A \"", 2, ""},        // lone quote at the end
      {"A\tB C", 1, "A\tB"},  // a tab is part of a word
      {"", 1, ""},
      {"     ", 1, ""},
      {"BBS SET PHONE x user secret", 6, "secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetWord(c.line, c.n), c.word) << '[' << c.line << "] word " << c.n;
}

TEST(GetWord, SkipSpacesAndWordLength) {
  EXPECT_EQ(SkipSpaces("   x"), 3);
  EXPECT_EQ(SkipSpaces("\t x"), 0);
  EXPECT_EQ(WordLength("\"B C\" D"), 5);
  EXPECT_EQ(WordLength("\"B C"), 4);
  EXPECT_EQ(WordLength("abc def"), 3);
  EXPECT_EQ(WordLength(""), 0);
}

TEST(SubstituteDate, FillsFirstPlaceholdersOnly) {
  const TDateTime t = At(2001, 3, 5, 7, 40, 0);
  EXPECT_EQ(SubstituteDate("tkdduu", t), "tk0507");
  EXPECT_EQ(SubstituteDate("rn.zip", t), "rn.zip");
  EXPECT_EQ(SubstituteDate("dddd", t), "05dd");
  EXPECT_EQ(SubstituteDate("PPDDUU", t), "PPDDUU");  // upper case is no placeholder
  EXPECT_EQ(SubstituteDate("xxmmdduu.zip", t), "xx030507.zip");
  EXPECT_EQ(SubstituteDate("pp_dduu", At(2001, 12, 31, 23, 59, 59)), "pp_3123");
}

TEST(ClockText, MinuteAndSecond) {
  TestClock clock(At(2001, 6, 15, 9, 0, 5));
  EXPECT_EQ(ClockText(), "00:05 ");
  clock.Set(At(2001, 6, 15, 14, 7, 9, 999));
  EXPECT_EQ(ClockText(), "07:09 ");
}

TEST(Waits, PassCountsOnTheTestClock) {
  // Counts window-message passes by a timer-free posted-message probe.
  struct Probe : TMessageTarget {
    int seen = 0;
    void WndProc(TMessage&) override { ++seen; }
  } probe;

  TestClock clock(At(2001, 6, 15, 12, 0, 0, 500));
  Delay(0);
  EXPECT_EQ(clock.Sleeps(), 0);
  PostMessage(&probe, WM_USER);
  Delay(0);
  EXPECT_EQ(probe.seen, 0) << "Delay(0) runs no message";

  WaitSeconds(0);
  EXPECT_EQ(clock.Sleeps(), 1) << "WaitSeconds(0) makes exactly one pass";
  EXPECT_EQ(probe.seen, 1);

  // From x.700 s a one-second wait ends with the first pass after the whole
  // second advanced: 2 passes of 200 ms.
  clock.Set(At(2001, 6, 15, 12, 0, 0, 700));
  const int before = clock.Sleeps();
  Delay(1);
  EXPECT_EQ(clock.Sleeps() - before, 2);

  // A fraction waits as for the next whole number; from x.000 it takes 5.
  clock.Set(At(2001, 6, 15, 12, 0, 1, 0));
  const int before2 = clock.Sleeps();
  Delay(0.5);
  EXPECT_EQ(clock.Sleeps() - before2, 5);

  clock.Set(At(2001, 6, 15, 12, 0, 2, 0));
  const int before3 = clock.Sleeps();
  WaitSeconds(2);
  EXPECT_EQ(clock.Sleeps() - before3, 10);
}

TEST(ShellCopyFile, ReplacesTargetAndKeepsTime) {
  tidewell_test::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("src.zip"), "new content"));
  ASSERT_TRUE(WriteFileBytes(dir.File("dst.zip"), "old"));
  const FILETIME stamp = UnixToFileTime(1000000000);
  ASSERT_TRUE(SetLastWriteTime(dir.File("src.zip"), stamp));
  EXPECT_TRUE(ShellCopyFile(nullptr, dir.Path() + "\\src.zip", dir.Path() + "\\dst.zip", true));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(dir.File("dst.zip"), data));
  EXPECT_EQ(data, "new content");
  FILETIME got;
  ASSERT_TRUE(GetLastWriteTime(dir.File("dst.zip"), got));
  EXPECT_EQ(CompareFileTime(got, stamp), 0);
  EXPECT_FALSE(ShellCopyFile(nullptr, dir.File("missing.zip"), dir.File("x.zip"), true));

  // A path longer than 254 characters is copied whole, not cut.
  std::string deep = dir.Path();
  while (deep.size() < 300) {
    deep += "/" + std::string(40, 'd');
    std::filesystem::create_directory(deep);
  }
  EXPECT_TRUE(ShellCopyFile(nullptr, dir.File("src.zip"), deep + "/copy.zip", true));
  EXPECT_TRUE(FileExists(deep + "/copy.zip"));
}

// The copy is written under a name of its own, created new, and renamed into
// place: a link at the target's name is replaced, one planted where an
// earlier copy wrote its temporary file is never followed, and a failed copy
// leaves the target and nothing else.
TEST(ShellCopyFile, WritesThroughNoLink) {
  tidewell_test::TempDir dir;
  const std::string outside = dir.File("outside.zip");
  ASSERT_TRUE(WriteFileBytes(outside, "not ours"));
  ASSERT_TRUE(WriteFileBytes(dir.File("src.zip"), "new content"));
  std::filesystem::create_directory(dir.File("archive"));
  std::filesystem::create_symlink(outside, dir.File("archive/dst.zip"));
  std::filesystem::create_symlink(outside, dir.File("archive/dst.zip.tw-copy"));
  EXPECT_TRUE(ShellCopyFile(nullptr, dir.File("src.zip"), dir.Path() + "\\archive\\dst.zip", true));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("archive/dst.zip")));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(dir.File("archive/dst.zip"), data));
  EXPECT_EQ(data, "new content");
  ASSERT_TRUE(ReadFileBytes(outside, data));
  EXPECT_EQ(data, "not ours");

  std::filesystem::remove(dir.File("src.zip"));
  std::string error;
  EXPECT_FALSE(CopyFile(dir.File("src.zip"), dir.File("archive/dst.zip"), error));
  EXPECT_EQ(error, dir.File("src.zip") + ": No such file or directory");
  ASSERT_TRUE(ReadFileBytes(dir.File("archive/dst.zip"), data));
  EXPECT_EQ(data, "new content");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("archive"))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dst.zip", "dst.zip.tw-copy"}));
}

// The test made before a download's time is stamped: it neither makes nor
// changes the file.
TEST(CanOpenForWriting, OnlyAnExistingWritableFileAsWritten) {
  tidewell_test::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("rn01.zip"), "data"));
  const struct {
    std::string path;
    bool writable;
  } cases[] = {
      {dir.File("rn01.zip"), true},     {dir.Path() + "\\rn01.zip", true},  // the system's separator
      {dir.File("RN01.ZIP"), false},                                        // no search for another case
      {dir.File("missing.zip"), false}, {dir.Path(), false},                // a directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CanOpenForWriting(c.path), c.writable);
  }
  EXPECT_FALSE(FileExists(dir.File("missing.zip")));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(dir.File("rn01.zip"), data));
  EXPECT_EQ(data, "data");
}

TEST(ShowError, TextLayout) {
  tidewell_test::MessageBoxLog boxes;
  ShowError("General read error", "C:\\x.ini");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
  EXPECT_EQ(boxes.Boxes()[0].text, " General read error: (C:\\x.ini) ");
  Trace("anything", 3);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

}  // namespace
