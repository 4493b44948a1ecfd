// BBS OPEN and the end of a collection: the database around the processing,
// the closing status lines, and the close held back while processing.

#include <gtest/gtest.h>

#include <QAction>
#include <cstdio>
#include <filesystem>

#include "collection/TBBSmodule.h"
#include "commands/ReceivedLog.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/db/Database.h"
#include "shell/mail.h"
#include "support/DbFixture.h"
#include "support/WindowFixture.h"
#include "support/ZipFiles.h"

using namespace platform;

namespace {

class EndOfCollection : public tidewell_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    data_ = dir_->Path() + "/data/";
    for (const char* d : {"Radar/Nl", "Radar/Dl", "Radar/Gb", "Sat/Holland", "Sat/Europe", "Charts",
                          "Text/Forecast/Short", "Text/Forecast/Long"})
      std::filesystem::create_directories(data_ + d);
    down_ = dir_->File("down");
    std::filesystem::create_directory(down_);
    BBSmodule->TempDir = down_;
  }
  void Run(const std::string& line) {
    W->FromPresentation->Clear();
    Queue({line});
    W->Command(W->Timer.get());
  }
  void Open() { Run("BBS OPEN x WxData " + data_); }
  // A received radar archive, as a download leaves it.
  void ReceiveRadar(const std::string& base) {
    const std::string upper = UpperCase(base);
    tidewell_test::MakeZip(down_ + "/" + base + ".zip",
                           {{upper + ".INF", dbtest::InfoBytes(dbtest::Named(upper + ".JPG").When(20010615, 140000))},
                            {upper + ".JPG", "radar image"}});
    W->ReceivedFiles->Add(base + ".zip");
  }
  // A product archive as a download leaves it: listed as received.
  void Receive(const std::string& base, const dbtest::Info& info, const std::string& product = "product") {
    const std::string upper = UpperCase(base);
    tidewell_test::MakeZip(down_ + "/" + base + ".zip",
                           {{upper + ".INF", dbtest::InfoBytes(info)}, {info.fileName, product}});
    ASSERT_TRUE(ReceivedLog::Add(down_, base + ".zip"));
    W->ReceivedFiles->Add(base + ".zip");
  }
  bool Sent(const std::string& prefix) const {
    for (const auto& l : Outgoing())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string Time() const { return TimeToStr(Now()); }
  std::string data_, down_;
};

TEST_F(EndOfCollection, BbsOpenAttachesTheDataDirectoryClosed) {
  Open();
  ASSERT_NE(W->DbModule, nullptr);
  EXPECT_FALSE(W->DbModule->VarnholdeDatabase->Connected());
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(boxes_->Boxes().empty());
  TVarnholdeDbModule* first = W->DbModule.get();
  Run("BBS OPEN x WxData " + data_ + "missing/");
  EXPECT_EQ(W->DbModule, nullptr) << "the first module is gone before the second is made";
  EXPECT_EQ(boxes_->Boxes().size(), 1u);
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(W->Timer->Enabled());
  (void)first;
}

TEST_F(EndOfCollection, ProcessesTheReceivedArchivesIntoTheDatabase) {
  Open();
  ReceiveRadar("rn1514");
  W->Timer->SetEnabled(false);
  W->SetButtons(false, true);
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(Logged("Data collection completed " + Time()));
  EXPECT_TRUE(Logged("Unzipping files..."));
  EXPECT_TRUE(Logged("Processing radar image (RN1514)"));
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
  EXPECT_EQ(boxes_->Texts(), std::vector<std::string>{" Table not present : (NlRadar.DB) "});
  const auto rows = dbtest::Query(data_ + "NlRadar.DB", "select FileName, FileTime from NlRadar");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "RN1514.JPG");
  EXPECT_EQ(rows[0][1], "2001-06-15 14:00:00.000");
  EXPECT_TRUE(FileExists(data_ + "Radar/Nl/RN1514.JPG"));
  EXPECT_FALSE(W->DbModule->VarnholdeDatabase->Connected());
  EXPECT_TRUE(W->Timer->Enabled());
  EXPECT_TRUE(W->Afsluiten->isEnabled());
  EXPECT_FALSE(W->Processing);
}

TEST_F(EndOfCollection, WithoutBbsOpenTheArchivesWaitForTheNextEnd) {
  ReceiveRadar("rn1514");
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(Logged("No data collected (" + Time() + ") "));
  EXPECT_EQ(W->ReceivedFiles->Count(), 1);
  EXPECT_TRUE(W->Timer->Enabled());
  Open();
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(W->ReceivedFiles->Empty());
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
  EXPECT_EQ(dbtest::Query(data_ + "NlRadar.DB", "select count(*) from NlRadar")[0][0], "1");
}

TEST_F(EndOfCollection, ASecondStopWhileProcessingIsDropped) {
  W->Processing = true;
  const size_t before = Logged().size();
  SendMessage(W, WM_BBS_STOP);
  EXPECT_EQ(Logged().size(), before);
  W->Processing = false;
  W->Closing = true;
  SendMessage(W, WM_BBS_STOP);
  EXPECT_EQ(Logged().size(), before);
  W->Closing = false;
}

TEST_F(EndOfCollection, AnAbortWaitingInTheQueueIsTakenAtTheEnd) {
  Queue({"BBS GET rn*.zip", "ABORT"});
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(EndOfCollection, CloseDuringProcessingWaitsForTheEnd) {
  Open();
  ReceiveRadar("rn1514");
  // The close arrives while a box of the processing shows.
  boxes_->OnBox = [this](const tidewell_test::MessageBoxLog::Box&) {
    SendMessage(W, WM_CLOSE);
    EXPECT_FALSE(W->Closed());
    EXPECT_TRUE(W->Closing);
  };
  SendMessage(W, WM_BBS_STOP);
  boxes_->OnBox = nullptr;
  EXPECT_FALSE(W->Closed());
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
  ASSERT_TRUE(tidewell_test::RunUntil([this] { return W->Closed(); }, 5000));
  EXPECT_EQ(W->DbModule, nullptr);
}

// A product that could not be imported is named in a level-0 line. For a
// fault of the machine (here its product directory is missing) its archive
// leaves the download directory, so that a later collection fetches it
// again; for a fault of the product (an info record that names no bare file,
// a product file that its archive lacks) the archive stays and counts as
// present. The archives that were imported stay, and the closing line
// follows the rule of the info files found.
TEST_F(EndOfCollection, AProductNotImportedIsFetchedAgainOnlyForAFaultOfTheMachine) {
  Open();
  std::filesystem::remove_all(data_ + "Radar/Dl");
  Receive("rn1514", dbtest::Named("RN1514.JPG").When(20010615, 140000));
  Receive("rd1514", dbtest::Named("RD1514.JPG").When(20010615, 140000));
  Receive("rg1514", dbtest::Named("../RG1514.JPG").When(20010615, 140000));
  tidewell_test::MakeZip(down_ + "/ei1514.zip",
                         {{"EI1514.INF", dbtest::InfoBytes(dbtest::Named("EI1514.JPG").When(20010615, 140000))}});
  ASSERT_TRUE(ReceivedLog::Add(down_, "ei1514.zip"));
  W->ReceivedFiles->Add("ei1514.zip");
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(Sent("Error: Product RD1514 not imported: " + data_ + "Radar/Dl/RD1514.JPG: No such file or directory"))
      << ::testing::PrintToString(Outgoing());
  EXPECT_TRUE(Sent("Error: Product RG1514 not imported: "));
  EXPECT_TRUE(Sent("Error: Product EI1514 not imported: " + down_ + "/EI1514.JPG: No such file or directory"));
  EXPECT_FALSE(Sent("Error: Product RN1514"));
  EXPECT_FALSE(FileExists(down_ + "/rd1514.zip"));
  for (const char* kept : {"rn1514.zip", "rg1514.zip", "ei1514.zip"}) EXPECT_TRUE(FileExists(down_ + "/" + kept));
  EXPECT_FALSE(FileExists(down_ + "/" + ReceivedLog::FileName)) << "nothing is left to process";
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
}

// An entry that cannot be read is skipped with a line that says why, and
// the product that needed it names that cause. A damaged entry is a fault
// of the transfer: its archive is fetched again. An encrypted one is the
// product's: its archive stays.
TEST_F(EndOfCollection, EveryEntrySkippedSaysWhyAndItsProductNamesTheCause) {
  Open();
  const auto archive = [&](const std::string& base, tidewell_test::ZipEntry image) {
    const std::string upper = UpperCase(base);
    tidewell_test::MakeZip(
        down_ + "/" + base + ".zip",
        {{upper + ".INF", dbtest::InfoBytes(dbtest::Named(upper + ".JPG").When(20010615, 140000))}, image});
    ASSERT_TRUE(ReceivedLog::Add(down_, base + ".zip"));
    W->ReceivedFiles->Add(base + ".zip");
  };
  archive("rn1501", {"RN1501.JPG", std::string(4000, 'j'), true});
  tidewell_test::CorruptEntry(down_ + "/rn1501.zip", "RN1501.JPG", 100);
  archive("rn1502", {"RN1502.JPG", "radar image", false, 0, 0, "secret"});
  archive("rn1503", {"RN1503.JPG", "radar image"});
  SendMessage(W, WM_BBS_STOP);
  const std::string damaged = "Entry RN1501.JPG of rn1501.zip skipped: damaged (checksum mismatch)";
  const std::string encrypted = "Entry RN1502.JPG of rn1502.zip skipped: encrypted";
  for (const std::string& line : {"Error: " + damaged, "Error: Product RN1501 not imported: " + damaged,
                                  "Error: " + encrypted, "Error: Product RN1502 not imported: " + encrypted})
    EXPECT_TRUE(Sent(line)) << line << "\n" << ::testing::PrintToString(Outgoing());
  EXPECT_FALSE(Sent("Error: Product RN1503"));
  EXPECT_FALSE(FileExists(down_ + "/rn1501.zip"));
  EXPECT_TRUE(FileExists(down_ + "/rn1502.zip"));
  EXPECT_TRUE(FileExists(down_ + "/rn1503.zip"));
  EXPECT_EQ(dbtest::Query(data_ + "NlRadar.DB", "select FileName from NlRadar"), (dbtest::Rows{{"RN1503.JPG"}}));
}

// The data directory vanishes during the processing: no table can be made
// from then on. Each product that failed is named and its archive leaves the
// download directory; the product before them is imported and its archive
// stays, and the closing line says that the processing completed.
TEST_F(EndOfCollection, ATableThatCannotBeMadeFailsItsOwnProductsOnly) {
  Open();
  Receive("pp0612", dbtest::Named("PP0612.JPG").When(20010615, 60000));
  Receive("rn1514", dbtest::Named("RN1514.JPG").When(20010615, 140000));
  Receive("wk1514", dbtest::Named("WK1514.TXT").When(20010615, 140000));
  std::vector<std::string> listedMeanwhile;
  boxes_->OnBox = [&](const tidewell_test::MessageBoxLog::Box& box) {
    if (box.text.find("NlRadar.DB") == std::string::npos) return;
    listedMeanwhile = ReceivedLog::Listed(down_);
    std::filesystem::remove_all(data_);
  };
  EXPECT_NO_THROW(SendMessage(W, WM_BBS_STOP));
  boxes_->OnBox = nullptr;
  EXPECT_EQ(listedMeanwhile, (std::vector<std::string>{"rn1514.zip", "wk1514.zip"}))
      << "an archive is listed until its products are imported";
  EXPECT_TRUE(Sent("Error: Product RN1514 not imported: ")) << ::testing::PrintToString(Outgoing());
  EXPECT_TRUE(Sent("Error: Product WK1514 not imported: "));
  EXPECT_FALSE(Sent("Error: Product PP0612"));
  EXPECT_TRUE(FileExists(down_ + "/pp0612.zip"));
  EXPECT_FALSE(FileExists(down_ + "/rn1514.zip"));
  EXPECT_FALSE(FileExists(down_ + "/wk1514.zip"));
  EXPECT_TRUE(ReceivedLog::Listed(down_).empty());
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
  EXPECT_FALSE(W->Processing);
}

// A table file that is no database, and one cut short, are kept under a new
// name beside the others, never deleted; the line names both names, the
// table is made anew and the product recorded in it, and the products of
// the other tables are imported as well.
TEST_F(EndOfCollection, ADamagedTableFileIsKeptAsideAndMadeAnew) {
  Open();
  std::string garbage(64 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
  ASSERT_TRUE(WriteFileBytes(data_ + "Charts.DB", garbage));
  // A radar table of many rows, cut to half its size.
  ASSERT_TRUE(WriteFileBytes(data_ + "NlRadar.DB", ""));
  dbtest::Exec(data_ + "NlRadar.DB",
               "create table NlRadar(InsertTime DateTime, FileTime DateTime, VersionNo Integer, "
               "FileName VarChar(20), InfoString VarChar(40)); "
               "with recursive n(i) as (select 0 union all select i + 1 from n where i < 1999) "
               "insert into NlRadar select '2001-06-15 12:00:00.000', '2001-06-15 12:00:00.000', 1, "
               "'OLD' || i || '.JPG', printf('%.30d', i) from n;");
  std::filesystem::resize_file(data_ + "NlRadar.DB", std::filesystem::file_size(data_ + "NlRadar.DB") / 2);
  Receive("pp0612", dbtest::Named("PP0612.JPG").When(20010615, 60000).Version(2001061506));
  Receive("rn1514", dbtest::Named("RN1514.JPG").When(20010615, 140000));
  Receive("wk1514", dbtest::Named("WK1514.TXT").When(20010615, 140000));
  SendMessage(W, WM_BBS_STOP);
  const DateTimeParts t = DecodeDateTime(Now());
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  const std::string kept = stamp;
  EXPECT_TRUE(Sent("Error: Table Charts.DB is damaged and kept as Charts.DB" + kept +
                   " (Cannot open table Charts.DB: "
                   "file is not a database)"))
      << ::testing::PrintToString(Outgoing());
  EXPECT_TRUE(Sent("Error: Table NlRadar.DB is damaged and kept as NlRadar.DB" + kept + " ("));
  EXPECT_FALSE(Sent("Error: Product"));
  std::string moved;
  ASSERT_TRUE(ReadFileBytes(data_ + "Charts.DB" + kept, moved));
  EXPECT_EQ(moved, garbage);
  EXPECT_TRUE(FileExists(data_ + "NlRadar.DB" + kept));
  for (const char* table : {"Charts", "NlRadar", "TextSrt"})
    EXPECT_EQ(dbtest::Query(data_ + table + ".DB", std::string("select count(*) from ") + table)[0][0], "1") << table;
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));

  // A second one the same second gets a name of its own.
  ASSERT_TRUE(WriteFileBytes(data_ + "Charts.DB", "again no database"));
  Receive("pp0612", dbtest::Named("PP0612.JPG").When(20010615, 60000).Version(2001061506));
  SendMessage(W, WM_BBS_STOP);
  EXPECT_TRUE(Sent("Error: Table Charts.DB is damaged and kept as Charts.DB" + std::string(kept) + "-2 ("));
  ASSERT_TRUE(ReadFileBytes(data_ + "Charts.DB" + kept, moved));
  EXPECT_EQ(moved, garbage);
}

}  // namespace
