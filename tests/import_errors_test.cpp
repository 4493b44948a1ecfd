// An import that could not write its product says why in ImportError: a
// full data directory, a copy that failed, a table file deleted or replaced
// while it was open.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "database/StationRecord.h"
#include "platform/app/Messages.h"
#include "support/DbFixture.h"
#include "support/Process.h"

using namespace platform;
using namespace dbtest;

namespace {

// Acts once, at the first pass of the message loop in which the condition
// holds (an import lets window messages run after every write).
class WhenTrue : public TMessageTarget {
 public:
  WhenTrue(std::function<bool()> condition, std::function<void()> action)
      : condition_(std::move(condition)), action_(std::move(action)) {
    PostMessage(this, WM_USER + 1);
  }
  void Dispatch(TMessage& m) override {
    if (m.Msg != WM_USER + 1) return;
    if (condition_()) {
      action_();
      done = true;
    } else {
      PostMessage(this, WM_USER + 1);
    }
  }
  bool done = false;

 private:
  std::function<bool()> condition_;
  std::function<void()> action_;
};

// A tmpfs of the given size on a directory, for the object's lifetime.
class Tmpfs {
 public:
  Tmpfs(std::string dir, size_t bytes) : dir_(std::move(dir)) {
    mounted_ = ::mount("tidewell-test", dir_.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Fills the file system of dir with one file, then frees `leave` bytes of it.
void FillUp(const std::string& dir, size_t leave) {
  const std::string filler = dir + "/filler";
  {
    std::ofstream f(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const auto size = std::filesystem::file_size(filler);
  std::filesystem::resize_file(filler, size > leave ? size - leave : 0);
}

const char* const kInNamespace = "TIDEWELL_TEST_PRIVATE_MOUNTS";

class ImportFaults : public DbFixture {
 protected:
  // Mounts a small tmpfs as the data directory with its product
  // directories. False when this process may not mount: the test has then
  // run again in a private user and mount namespace of its own (or been
  // skipped where there is none), and the caller returns.
  bool SmallDataDirectory(size_t bytes) {
    tmpfs = std::make_unique<Tmpfs>(data, bytes);
    if (tmpfs->Mounted()) {
      for (const char* d : {"Radar/Nl", "Charts", "Text/Forecast/Short"}) std::filesystem::create_directories(data + d);
      return true;
    }
    if (std::getenv(kInNamespace))
      ADD_FAILURE() << "cannot mount a tmpfs in the private namespace";
    else
      RunAgainInPrivateNamespace();
    return false;
  }

  void RunAgainInPrivateNamespace() {
    if (!tidewell_test::PrivateMountsAvailable()) GTEST_SKIP() << "no private mount namespace can be made here";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tidewell_test::Process child({"/usr/bin/unshare", "-rm", std::filesystem::read_symlink("/proc/self/exe").string(),
                                  std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                                 root.Path(), {{kInNamespace, "1"}});
    int code = -1;
    ASSERT_TRUE(child.Wait(120000, code));
    EXPECT_EQ(code, 0) << child.Stdout() << child.Stderr();
  }

  std::string StationProduct(const std::string& infName, int records) {
    std::string bytes;
    for (int i = 0; i < records; ++i) {
      StationRecord r;
      r.Station = 100 + i;
      r.Date = 20010615;
      r.Time = 60000;
      bytes += r.ToBytes();
    }
    WriteFileBytes(src + infName, InfoBytes(Named("TK01.BIN").When(20010615, 60000)));
    WriteFileBytes(src + "TK01.BIN", bytes);
    return src + infName;
  }
  int Count(const std::string& file, const std::string& table) {
    return std::stoi(Query(Table(file), "select count(*) from " + table)[0][0]);
  }
  std::string ReadError(const std::string& infPath) const { return " General read error: (" + infPath + ") "; }

  std::unique_ptr<Tmpfs> tmpfs;
};

TEST_F(ImportFaults, AFullDataDirectoryIsReportedWhetherTheCopyOrARowFails) {
  if (!SmallDataDirectory(4 << 20)) return;
  TVarnholdeDbModule& m = Module();
  EXPECT_TRUE(m.ImportRadar(Product("RN01.INF", Named("RN01.GIF")), src, 24));
  EXPECT_TRUE(m.ImportStationTable(StationProduct("TK01.INF", 1), src, 2));
  EXPECT_EQ(m.ImportError, "");
  boxes.Clear();

  // Room for the shared-memory files of a table and of the reader below,
  // and a little more; not for the image.
  FillUp(data, 80 * 1024);
  EXPECT_TRUE(m.ImportRadar(Product("RN02.INF", Named("RN02.GIF"), std::string(200 * 1024, 'i')), src, 24));
  EXPECT_EQ(m.ImportError, data + "Radar/Nl/RN02.GIF: No space left on device");
  EXPECT_TRUE(m.ImportRetry);
  EXPECT_TRUE(boxes.Boxes().empty());
  // A new image of a name already there: what it was to replace stays.
  EXPECT_TRUE(m.ImportRadar(Product("RN01.INF", Named("RN01.GIF"), std::string(200 * 1024, 'n')), src, 24));
  EXPECT_EQ(m.ImportError, data + "Radar/Nl/RN01.GIF: No space left on device");
  EXPECT_EQ(Query(Table("NlRadar.DB"), "select FileName from NlRadar"), (Rows{{"RN01.GIF"}}));
  EXPECT_EQ(Read(data + "Radar/Nl/RN01.GIF"), "image");
  for (const auto& e : std::filesystem::directory_iterator(data + "Radar/Nl"))
    EXPECT_EQ(e.path().filename(), "RN01.GIF");

  // The rows of a station product: the box as before, and the reason.
  const std::string inf = StationProduct("TK01.INF", 200);
  EXPECT_TRUE(m.ImportStationTable(inf, src, 2));
  EXPECT_EQ(m.ImportError, "FcstSrt.DB: database or disk is full");
  EXPECT_TRUE(m.ImportRetry);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{ReadError(inf)});
  std::filesystem::remove(data + "filler");
  EXPECT_LT(Count("FcstSrt.DB", "FcstSrt"), 200);

  // With room again, the next import writes everything and says nothing.
  EXPECT_TRUE(m.ImportStationTable(inf, src, 2));
  EXPECT_EQ(m.ImportError, "");
  EXPECT_EQ(Count("FcstSrt.DB", "FcstSrt"), 200);
}

TEST_F(ImportFaults, ATableFileDeletedOrReplacedDuringTheImportIsReported) {
  TVarnholdeDbModule& m = Module();
  const std::string table = Table("FcstSrt.DB");
  auto rowsWritten = [&] { return Exists(table) && Count("FcstSrt.DB", "FcstSrt") >= 2; };
  const struct {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"deleted", [&] { std::filesystem::remove(table); }},
      {"replaced",
       [&] {
         std::filesystem::copy_file(table, table + ".new");
         std::filesystem::rename(table + ".new", table);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(table);
    const std::string inf = StationProduct("TK01.INF", 50);
    WhenTrue fault(rowsWritten, c.fault);
    EXPECT_TRUE(m.ImportStationTable(inf, src, 2));
    EXPECT_TRUE(fault.done);
    EXPECT_EQ(m.ImportError, "FcstSrt.DB was deleted or replaced during the import");
    EXPECT_TRUE(m.ImportRetry);
  }
  EXPECT_TRUE(boxes.Boxes().size() == 2u);  // the creations of FcstSrt.DB

  // The data directory deleted during an image import: its copy fails too.
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data + "Radar/Nl");
  Module().OpenOrCreateTable(m.TableNlRadar);
  Module().CloseTable(m.TableNlRadar);
  boxes.Clear();
  WhenTrue gone([] { return true; }, [&] { std::filesystem::remove_all(data); });
  EXPECT_TRUE(m.ImportRadar(Product("RN01.INF", Named("RN01.GIF")), src, 24));
  EXPECT_TRUE(gone.done);
  EXPECT_EQ(m.ImportError, "NlRadar.DB was deleted or replaced during the import");
  EXPECT_TRUE(boxes.Boxes().empty());
}

// Another writer holding the table: the import waits with the window's
// messages running, and goes on once the lock is released; a lock that is
// held for good fails the statement after the wait, with the engine's
// reason.
TEST_F(ImportFaults, ABusyTableLetsTheWindowRunWhileTheImportWaits) {
  TVarnholdeDbModule& m = Module();
  m.OpenOrCreateTable(m.TableVerwachtKt);
  m.CloseTable(m.TableVerwachtKt);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Table("FcstSrt.DB").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  int passes = 0;
  WhenTrue release(
      [&] {
        ++passes;
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
      },
      [&] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });
  EXPECT_TRUE(m.ImportStationTable(StationProduct("TK01.INF", 3), src, 2));
  EXPECT_TRUE(release.done) << "the lock was released from a window message during the wait";
  EXPECT_GT(passes, 10);
  EXPECT_EQ(m.ImportError, "");
  EXPECT_EQ(Count("FcstSrt.DB", "FcstSrt"), 3);

  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  passes = 0;
  WhenTrue never([&] { return ++passes < 0; }, [] {});
  try {
    m.ImportStationTable(StationProduct("TK01.INF", 3), src, 2);
    ADD_FAILURE() << "imported under a lock";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, "database is locked");
  }
  EXPECT_GT(passes, 50) << "the window ran throughout the wait";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// A fault of the product itself (its file missing, an info record cut
// short, an impossible date, a name that climbs out) is named without
// asking for the product again; an import that wrote everything, or had
// nothing to write, names nothing.
TEST_F(ImportFaults, FaultsOfTheProductAreNamedAndNotFetchedAgain) {
  TVarnholdeDbModule& m = Module();
  EXPECT_TRUE(m.ImportChart(Product("PP.INF", Named("PP02.GIF").Version(2001061500)), src, 12));
  EXPECT_EQ(m.ImportError, "");

  // A product file missing from the download directory: not written.
  std::filesystem::remove(src + "TK01.BIN");
  const struct {
    const char* what;
    std::function<bool()> import;
    std::string error;  // its start
    std::string missing;
  } cases[] = {
      {"image file missing", [&] { return m.ImportRadar(Product("RN.INF", Named("RN01.GIF"), ""), src, 24); },
       src + "RN01.GIF: No such file or directory", "RN01.GIF"},
      {"written", [&] { return m.ImportRadar(Product("RN.INF", Named("RN01.GIF")), src, 24); }, "", ""},
      {"station file missing",
       [&] {
         WriteFileBytes(src + "TK.INF", InfoBytes(Named("TK01.BIN")));
         return !m.ImportStationTable(src + "TK.INF", src, 2);
       },
       src + "TK01.BIN: No such file or directory", "TK01.BIN"},
      {"short info file",
       [&] {
         WriteFileBytes(src + "RN.INF", "short");
         return !m.ImportRadar(src + "RN.INF", src, 24);
       },
       src + "RN.INF: 5 bytes, not a whole info record", ""},
      {"info file gone", [&] { return !m.ImportRadar(src + "GONE.INF", src, 24); }, "", ""},
      {"older chart run",
       [&] { return m.ImportChart(Product("PP.INF", Named("PP01.GIF").Version(2001061400)), src, 12); }, "", ""},
      {"impossible date", [&] { return m.ImportText(Product("WK.INF", Named("WK01.TXT").When(20010230, 0)), src, 0); },
       src + "WK.INF: ", ""},  // the date as the locale writes it
      {"a name that climbs out", [&] { return m.ImportText(Product("WK.INF", Named("..\\WK01.TXT")), src, 0); },
       src + "WK.INF: Invalid product file name: ..\\WK01.TXT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m.ImportError = "left from before";
    m.ImportRetry = true;
    m.ImportMissing = "left";
    EXPECT_TRUE(c.import());
    EXPECT_EQ(m.ImportError.substr(0, c.error.size()), c.error);
    EXPECT_EQ(m.ImportError.empty(), c.error.empty()) << m.ImportError;
    EXPECT_FALSE(m.ImportRetry);
    EXPECT_EQ(m.ImportMissing, c.missing);
  }
}

}  // namespace
