// The unzip component over real archives: made with the libzip writer where
// a test needs exact entry names, times or damaged data, and with the zip
// command where an archive as users get it is enough.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/zip/UnZipper.h"
#include "support/TestSupport.h"
#include "support/ZipFiles.h"

using namespace platform;
using tidewell_test::CorruptEntry;
using tidewell_test::DeclareSize;
using tidewell_test::MakeZip;
using tidewell_test::ScopedEnv;
using tidewell_test::TempDir;
using tidewell_test::ZipEntry;
namespace fs = std::filesystem;

namespace {

// Exercises an archive extractor end to end: each test builds an archive in its own temporary
// directory, unpacks it and compares the files on disk with what the entries should give. The
// extractor is driven in a fixed order: open a file, set the base directory, extract by mask, then
// read the lists of written and refused entries. The tests cover flat placement of names, entries
// that are skipped, archives refused whole, file times, case rules and the clearing of
// temporaries. The helpers here list a directory in sorted order, read a file and run a plain
// extraction in one call.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed read is a non-fatal failure that names the path, so the test goes on and the caller's
// comparison with the returned data is still made.
std::string Content(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadFileBytes(path, data)) << path;
  return data;
}

// Turns "/tmp/x/a.zip" into "\tmp\x\a.zip", the form in which some tests hand paths over. The
// paths given to std::filesystem keep their forward slashes.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Returns the skipped entries that were reported, as "name: reason".
std::vector<std::string> Extract(const std::string& archive, const std::string& dir, const std::string& mask = "*.*") {
  // One object serves one extraction, so its lists hold this run alone. An EZipError from opening
  // or extracting passes through to the caller.
  TAbUnZipper unzipper;
  unzipper.SetFileName(archive);
  unzipper.SetBaseDirectory(dir);
  unzipper.ExtractFiles(mask);
  std::vector<std::string> refused;
  for (const TAbUnZipper::RefusedEntry& e : unzipper.Refused()) refused.push_back(e.Name + ": " + e.Reason);
  unzipper.CloseArchive();
  return refused;
}

TEST(UnZipper, EntriesUnderDirectoriesLandFlatAndTheLaterNameWins) {
  TempDir tmp;
  fs::create_directories(tmp.File("src/d1/d2"));
  fs::create_directories(tmp.File("src/d3"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("src/d1/RN01.INF"), "info"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("src/d1/d2/same.txt"), "first"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("src/d3/same.txt"), "second"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("src/README"), "no extension"));
  // The cd makes the stored names relative to src. The arguments fix the order that matters:
  // everything under d1, so d1/d2/same.txt with "first", is stored before d3/same.txt with
  // "second".
  const std::string cmd = "cd '" + tmp.File("src") + "' && zip -q -r ../a.zip d1 d3/same.txt README";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  // Paths as the system builds them: backslashes, a trailing one on the directory.
  Extract(Backslashed(tmp.File("a.zip")), Backslashed(tmp.File("out")) + "\\");
  // Listing sorts by byte value, so capitals come before small letters: "README", "RN01.INF", then
  // "same.txt". A d1 or d3 directory in the output would show up here as an extra name.
  EXPECT_EQ(Listing(tmp.File("out")), (std::vector<std::string>{"README", "RN01.INF", "same.txt"}));
  EXPECT_EQ(Content(tmp.File("out/same.txt")), "second");
  EXPECT_EQ(Content(tmp.File("out/README")), "no extension");
}

TEST(UnZipper, NamesThatClimbOutStayInsideTheBaseDirectory) {
  TempDir tmp;
  const std::string outside = tmp.File("outside");
  fs::create_directories(outside);
  // Nine entries, of which five give a file named by the last part of the path, with both slashes
  // and backslashes as separators. "sub/", "..", "sub/.." and "sub/." leave no usable last part
  // and must give nothing.
  MakeZip(tmp.File("evil.zip"), {{"../evil.txt", "1"},
                                 {outside + "/absolute.txt", "2"},
                                 {"..\\..\\back.txt", "3"},
                                 {"sub/../../up.txt", "4"},
                                 {"sub/", ""},
                                 {"..", "5"},
                                 {"sub/..", "6"},
                                 {"sub/.", "7"},
                                 {"C:\\drive.txt", "8"}});
  Extract(tmp.File("evil.zip"), tmp.File("out"));
  EXPECT_EQ(Listing(tmp.File("out")),
            (std::vector<std::string>{"absolute.txt", "back.txt", "drive.txt", "evil.txt", "up.txt"}));
  // Looks one level above the base directory, where "../evil.txt" would land if its path were
  // followed. The check on "outside" does the same for the absolute name.
  EXPECT_EQ(Listing(tmp.Path()), (std::vector<std::string>{"evil.zip", "out", "outside"}));
  EXPECT_TRUE(Listing(outside).empty());
}

// An entry that cannot be read is skipped with its reason: a damaged one (a
// fault of the transfer, which fetching again can mend) and an encrypted
// one (a fault of the entry).
TEST(UnZipper, DamagedAndEncryptedEntriesAreSkippedAndTheOthersUnpack) {
  TempDir tmp;
  std::string big;
  // The multiplication scatters the numbers (0, 7919, 5831, 3743, ...), so the text does not
  // shrink to a handful of bytes and leaves a long compressed stream to damage.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  MakeZip(tmp.File("a.zip"), {{"a.txt", "alpha"},
                              {"b.txt", "stored data of b", true},  // checksum mismatch at the end
                              {"c.bin", big},                       // damaged compressed data
                              {"d.txt", "delta"},
                              {"e.txt", "secret", false, 0, 0, "password"}});
  CorruptEntry(tmp.File("a.zip"), "b.txt", 3);
  CorruptEntry(tmp.File("a.zip"), "c.bin", 40);
  fs::create_directories(tmp.File("out"));
  // An older b.txt is in place before the damaged one is unpacked. It must survive, which it could
  // not if entry data went straight into the target file before the checksum was known.
  ASSERT_TRUE(WriteFileBytes(tmp.File("out/b.txt"), "kept"));

  TAbUnZipper unzipper;
  unzipper.SetFileName(tmp.File("a.zip"));
  unzipper.SetBaseDirectory(tmp.File("out"));
  // Faults of single entries are reported through Refused() and must not end the extraction; a.txt
  // and d.txt lie on both sides of the damaged ones.
  EXPECT_NO_THROW(unzipper.ExtractFiles("*.*"));
  std::vector<std::string> refused;
  for (const auto& r : unzipper.Refused()) refused.push_back(r.Name + ": " + r.Reason + (r.Retry ? " (retry)" : ""));
  // Fatal on purpose, since the checks below index the vector up to 2.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "b.txt: damaged (checksum mismatch) (retry)");
  // rfind with position 0 can match only at the start, so this is a prefix test. The text in the
  // brackets is left open, and just the "(retry)" at the end, seven characters, is compared
  // exactly.
  EXPECT_EQ(refused[1].rfind("c.bin: damaged (", 0), 0u) << refused[1];
  EXPECT_EQ(refused[1].substr(refused[1].size() - 7), "(retry)") << refused[1];
  EXPECT_EQ(refused[2], "e.txt: encrypted");
  // Nothing of the skipped entries is left, not even a temporary file.
  EXPECT_EQ(Listing(tmp.File("out")), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_EQ(Content(tmp.File("out/a.txt")), "alpha");
  EXPECT_EQ(Content(tmp.File("out/b.txt")), "kept");
  EXPECT_EQ(Content(tmp.File("out/d.txt")), "delta");
}

TEST(UnZipper, FilesThatAreNoArchiveRaiseOnOpen) {
  TempDir tmp;
  MakeZip(tmp.File("good.zip"), {{"a.txt", std::string(5000, 'x')}, {"b.txt", "b"}});
  std::string good;
  ASSERT_TRUE(ReadFileBytes(tmp.File("good.zip"), good));
  ASSERT_TRUE(WriteFileBytes(tmp.File("text.zip"), "this is no zip archive\n"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("empty.zip"), ""));
  // A zip reader starts from the end record in the last bytes of the file. The first half has lost
  // it, as in a download that broke off.
  ASSERT_TRUE(WriteFileBytes(tmp.File("cut.zip"), good.substr(0, good.size() / 2)));
  fs::create_directories(tmp.File("dir.zip"));
  for (const char* name : {"text.zip", "empty.zip", "cut.zip", "dir.zip"}) {
    SCOPED_TRACE(name);
    TAbUnZipper unzipper;
    // A try block rather than EXPECT_THROW, because the message is checked too: it has to contain
    // the full path of the file that failed.
    try {
      unzipper.SetFileName(tmp.File(name));
      ADD_FAILURE() << "opened";
    } catch (const EZipError& e) {
      EXPECT_NE(e.Message.find(tmp.File(name)), std::string::npos) << e.Message;
    }
    // A failed open must leave the object closed, so that a following extraction raises as well
    // instead of working on something half open.
    EXPECT_FALSE(unzipper.IsOpen());
    EXPECT_THROW(unzipper.ExtractFiles("*.*"), EZipError);
  }
}

// Walks one object through the ways of having no open archive: never opened, closed, opened with
// an empty name and pointed at a missing file. The object is reused throughout, so each step also
// shows that nothing of the archive opened before lingers.
TEST(UnZipper, ExtractingWithoutAnOpenArchiveRaises) {
  TempDir tmp;
  MakeZip(tmp.File("a.zip"), {{"a.txt", "a"}});
  TAbUnZipper unzipper;
  unzipper.SetBaseDirectory(tmp.File("out"));
  EXPECT_THROW(unzipper.ExtractFiles("*.*"), EZipError);  // never opened

  unzipper.SetFileName(tmp.File("a.zip"));
  unzipper.CloseArchive();
  EXPECT_THROW(unzipper.ExtractFiles("*.*"), EZipError);

  unzipper.SetFileName(tmp.File("a.zip"));
  unzipper.SetFileName("");  // closes
  EXPECT_FALSE(unzipper.IsOpen());
  EXPECT_THROW(unzipper.ExtractFiles("*.*"), EZipError);

  // A missing archive opens nothing; the extraction names it.
  EXPECT_NO_THROW(unzipper.SetFileName(tmp.File("gone.zip")));
  try {
    unzipper.ExtractFiles("*.*");
    ADD_FAILURE() << "extracted";
  } catch (const EZipError& e) {
    // SetFileName accepted the missing file silently, so the extraction is where the user learns
    // which file it was.
    EXPECT_NE(e.Message.find("gone.zip"), std::string::npos) << e.Message;
  }
  // None of the extractions above may have written anything, although a.zip was open for a while.
  EXPECT_FALSE(fs::exists(tmp.File("out/a.txt")));
}

// Zip entries carry a local date and time without a zone, so the expected UTC values depend on the
// time zone, which is pinned first. One date in summer and one in winter are needed: applying a
// single offset to both would get one of them wrong by an hour.
TEST(UnZipper, FileTimesAreTheEntriesLocalDateAndTime) {
  ScopedEnv tz("TZ", "Europe/Amsterdam");
  TempDir tmp;
  // Packs a date in the DOS layout: years since 1980 from bit 9, the month from bit 5, the day
  // below. 15 June 2001 gives 21 * 512 + 6 * 32 + 15 = 10959.
  const auto dosDate = [](int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) * 512 + mo * 32 + d); };
  // Hours from bit 11, minutes from bit 5, then seconds in steps of two. 14:30:04 gives 28672 +
  // 960 + 2 = 29634; an odd second would be rounded down, so the tests use even ones.
  const auto dosTime = [](int h, int mi, int s) { return static_cast<uint16_t>(h * 2048 + mi * 32 + s / 2); };
  MakeZip(tmp.File("a.zip"), {{"summer.txt", "s", false, dosDate(2001, 6, 15), dosTime(14, 30, 4)},
                              {"winter.txt", "w", false, dosDate(2001, 1, 15), dosTime(8, 0, 0)}});
  Extract(tmp.File("a.zip"), tmp.File("out"));
  FILETIME summer, winter;
  ASSERT_TRUE(GetLastWriteTime(tmp.File("out/summer.txt"), summer));
  ASSERT_TRUE(GetLastWriteTime(tmp.File("out/winter.txt"), winter));
  // 992615404 is 14:30:04 on that day read as UTC; Amsterdam is two hours ahead in summer, so two
  // hours come off. In winter it is one hour.
  EXPECT_EQ(summer.Value(), UnixToFileTime(992615404 - 2 * 3600).Value());  // 12:30:04 UTC
  EXPECT_EQ(winter.Value(), UnixToFileTime(979545600 - 3600).Value());      // 07:00:00 UTC
}

TEST(UnZipper, ExistingFilesAreReplacedWhateverTheirCase) {
  TempDir tmp;
  MakeZip(tmp.File("a.zip"), {{"a.txt", "new a"}, {"dir/RN01.INF", "new info"}});
  fs::create_directories(tmp.File("out"));
  // Longer than the new content, so that a replacement which wrote over the old bytes without
  // cutting the file would leave a tail and fail the comparison. The read-only mark set next must
  // not stop the replacement either.
  ASSERT_TRUE(WriteFileBytes(tmp.File("out/a.txt"), "old a, longer than the new one"));
  ASSERT_TRUE(SetReadOnly(tmp.File("out/a.txt"), true));
  // The entry is called RN01.INF. On a file system that tells case apart, a plain write would put
  // a second file beside this one; the listing expects one file, under the name it already had.
  ASSERT_TRUE(WriteFileBytes(tmp.File("out/rn01.inf"), "old info"));
  Extract(tmp.File("a.zip"), tmp.File("out"));
  EXPECT_EQ(Listing(tmp.File("out")), (std::vector<std::string>{"a.txt", "rn01.inf"}));
  EXPECT_EQ(Content(tmp.File("out/a.txt")), "new a");
  EXPECT_EQ(Content(tmp.File("out/rn01.inf")), "new info");
}

// One row of the mask table. The expected names are in the order Listing returns, capitals first,
// and without directories.
struct MaskCase {
  const char* mask;
  std::vector<std::string> extracted;
};

TEST(UnZipper, MasksMatchTheStoredNamesWithoutRegardToCase) {
  TempDir tmp;
  MakeZip(tmp.File("a.zip"), {{"A.INF", "1"}, {"b.bin", "2"}, {"c.inf", "3"}, {"README", "4"}, {"dir/d.inf", "5"}});
  const MaskCase cases[] = {
      {"*.*", {"A.INF", "README", "b.bin", "c.inf", "d.inf"}},
      {"*", {"A.INF", "README", "b.bin", "c.inf", "d.inf"}},
      {"*.inf", {"A.INF", "c.inf", "d.inf"}},
      {"?.BIN", {"b.bin"}},
      {"readme.*", {"README"}},
      {"dir/*", {"d.inf"}},
      {"*.txt", {}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.mask);
    // A fresh directory for every mask, otherwise files from the case before would be listed
    // again.
    TempDir out;
    Extract(tmp.File("a.zip"), out.Path(), c.mask);
    EXPECT_EQ(Listing(out.Path()), c.extracted);
  }
}

// A zip bomb is stopped by the bytes it writes, also when its header
// declares a harmless size; an entry named like the archive would replace
// it; a hidden entry could replace the program's own files. All are
// reported; the other entries unpack.
TEST(UnZipper, BombsAndEntriesNamedLikeTheArchiveAreRefused) {
  TempDir tmp;
  // 32 MiB of zeros, which deflate packs far tighter than 200 to 1.
  const std::string zeros(32 << 20, '\0');
  MakeZip(tmp.File("rn0105.zip"), {{"RN0105.INF", "info"},
                                   {"bomb.bin", zeros},
                                   {"liar.bin", zeros},
                                   {"sub/RN0105.ZIP", "inner archive"},
                                   {"small.txt", std::string(12000, ' ')},  // packs tightly, but is small
                                   {"sub/.tidewell-received", "+../x\n"},   // hidden: never a product
                                   {"last.txt", "last"}});
  // The header of liar.bin now claims 1000 bytes for the 33554432 it unpacks to, so a check of the
  // declared size alone would let it pass.
  DeclareSize(tmp.File("rn0105.zip"), "liar.bin", 1000);
  TAbUnZipper unzipper;
  unzipper.SetFileName(tmp.File("rn0105.zip"));
  // The base directory is the one that holds the archive. Only there can sub/RN0105.ZIP, which
  // lands flat, collide with rn0105.zip.
  unzipper.SetBaseDirectory(tmp.Path());
  unzipper.ExtractFiles("*.*");
  unzipper.CloseArchive();
  // Written() keeps the order of the archive, unlike Listing, which sorts. Both lists are still
  // readable after CloseArchive.
  EXPECT_EQ(unzipper.Written(), (std::vector<std::string>{"RN0105.INF", "small.txt", "last.txt"}));
  const std::string ratio = "unpacks to more than 200 times its packed size";
  ASSERT_EQ(unzipper.Refused().size(), 4u);
  // Refused names come without their directory, as they would have been written: "sub/RN0105.ZIP"
  // is reported as "RN0105.ZIP".
  EXPECT_EQ(unzipper.Refused()[0].Name + ": " + unzipper.Refused()[0].Reason, "bomb.bin: " + ratio);
  EXPECT_EQ(unzipper.Refused()[1].Name + ": " + unzipper.Refused()[1].Reason, "liar.bin: " + ratio);
  EXPECT_EQ(unzipper.Refused()[2].Name + ": " + unzipper.Refused()[2].Reason, "RN0105.ZIP: named like its archive");
  EXPECT_EQ(unzipper.Refused()[3].Name + ": " + unzipper.Refused()[3].Reason, ".tidewell-received: hidden name");
  for (const auto& r : unzipper.Refused()) EXPECT_FALSE(r.Retry) << r.Name << ": faults of the entries";
  EXPECT_EQ(Listing(tmp.Path()), (std::vector<std::string>{"RN0105.INF", "last.txt", "rn0105.zip", "small.txt"}));
  TAbUnZipper again;
  EXPECT_NO_THROW(again.SetFileName(tmp.File("rn0105.zip"))) << "the archive is still the archive";
}

// A product's archive holds two entries; one of far more is refused before
// anything is written, one at the limit unpacks.
TEST(UnZipper, AnArchiveOfFarMoreEntriesThanAProductHasIsRefusedWhole) {
  TempDir tmp;
  std::vector<ZipEntry> entries;
  // Filled up to the limit itself; limit.zip has to be written before the extra entry is pushed
  // onto the same vector for many.zip.
  for (int i = 0; i < TAbUnZipper::DefaultMaxEntries; ++i) entries.push_back({"e" + std::to_string(i) + ".txt", "x"});
  MakeZip(tmp.File("limit.zip"), entries);
  entries.push_back({"one-more.txt", "x"});
  MakeZip(tmp.File("many.zip"), entries);
  TAbUnZipper unzipper;
  unzipper.SetFileName(tmp.File("many.zip"));
  unzipper.SetBaseDirectory(tmp.File("out"));
  try {
    unzipper.ExtractFiles("*.*");
    ADD_FAILURE() << "unpacked";
  } catch (const EZipError& e) {
    // The numbers are spelled out, so changing DefaultMaxEntries means changing this text and the
    // count at the end of the test.
    EXPECT_EQ(e.Message, "Archive " + tmp.File("many.zip") + " holds 1001 entries, more than 1000");
  }
  EXPECT_TRUE(unzipper.Written().empty());
  // Listing throws on a missing directory, so this also needs "out" to exist although no entry was
  // unpacked.
  EXPECT_TRUE(Listing(tmp.File("out")).empty());
  // The same object carries on after the refusal, with its base directory still set.
  unzipper.SetFileName(tmp.File("limit.zip"));
  unzipper.ExtractFiles("*.*");
  EXPECT_EQ(unzipper.Written().size(), 1000u);
}

// The owner's handler runs between entries (the window's messages), and a
// later entry whose name differs only in case replaces the earlier one.
TEST(UnZipper, TheOwnerRunsBetweenEntriesAndNamesKeepTheirCaseRules) {
  TempDir tmp;
  fs::create_directories(tmp.File("out"));
  ASSERT_TRUE(WriteFileBytes(tmp.File("out/RN01.INF"), "old info"));
  MakeZip(tmp.File("a.zip"), {{"a.txt", "first"}, {"rn01.inf", "info"}, {"A.TXT", "second"}, {"b.txt", "b"}});
  TAbUnZipper unzipper;
  std::vector<std::vector<std::string>> seen;
  // Takes a snapshot of the directory at each call, which shows when the handler runs relative to
  // the writing of entries.
  unzipper.OnEntry = [&] { seen.push_back(Listing(tmp.File("out"))); };
  unzipper.SetFileName(tmp.File("a.zip"));
  unzipper.SetBaseDirectory(tmp.File("out"));
  unzipper.ExtractFiles("*.*");
  using Names = std::vector<std::string>;
  // Three calls for four entries. A call before the first entry would show RN01.INF alone, and one
  // after the last would show b.txt.
  EXPECT_EQ(seen, (std::vector<Names>{{"RN01.INF", "a.txt"}, {"RN01.INF", "a.txt"}, {"RN01.INF", "a.txt"}}));
  // Written() gives the names as they stand on disk: "rn01.inf" went into the existing RN01.INF,
  // and "A.TXT" replaced a.txt without being listed a second time.
  EXPECT_EQ(unzipper.Written(), (Names{"RN01.INF", "a.txt", "b.txt"}));
  EXPECT_EQ(Listing(tmp.File("out")), (Names{"RN01.INF", "a.txt", "b.txt"}));
  EXPECT_EQ(Content(tmp.File("out/a.txt")), "second");
  EXPECT_EQ(Content(tmp.File("out/RN01.INF")), "info");
}

TEST(UnZipper, TemporariesLeftByACutExtractionOrDownloadAreRemoved) {
  TempDir tmp;
  for (const char* name :
       {".tw-unzip-4242-0", ".tw-unzip-4242-1", ".tw-download-4242-2", ".tidewell-received", "rn01.zip"})
    ASSERT_TRUE(WriteFileBytes(tmp.File(name), "x"));
  // A directory whose name starts like a temporary file must stay, as must the hidden record file
  // and the archive.
  fs::create_directories(tmp.File(".tw-unzip-dir"));
  RemoveTemporaryFiles(Backslashed(tmp.Path()));
  EXPECT_EQ(Listing(tmp.Path()), (std::vector<std::string>{".tidewell-received", ".tw-unzip-dir", "rn01.zip"}));
}

}  // namespace
