// BBS OPEN and the end of a collection: the database around the processing,
// the closing status lines, and the close held back while processing.

#include <gtest/gtest.h>

#include <QAction>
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
    W->Command(W->Timer);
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
  TVarnholdeDbModule* first = W->DbModule;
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

// A product that could not be imported is named in a level-0 line, and its
// archive leaves the download directory, so that a later collection fetches
// it again; the archives that were imported stay, and the closing line
// follows the rule of the info files found.
TEST_F(EndOfCollection, AProductNotImportedHasItsArchiveFetchedAgain) {
  Open();
  Receive("rn1514", dbtest::Named("RN1514.JPG").When(20010615, 140000));
  Receive("rd1514", dbtest::Named("../RD1514.JPG").When(20010615, 140000));  // no product file it may read
  boxes_->OnBox = [this](const tidewell_test::MessageBoxLog::Box& box) {
    if (box.text.find("General read error") != std::string::npos && W->DbModule->ImportError.empty())
      W->DbModule->ImportError = "its info record names no product file";
  };
  SendMessage(W, WM_BBS_STOP);
  boxes_->OnBox = nullptr;
  EXPECT_TRUE(Sent("Error: Product RD1514 not imported: ")) << ::testing::PrintToString(Outgoing());
  EXPECT_FALSE(Sent("Error: Product RN1514"));
  EXPECT_FALSE(FileExists(down_ + "/rd1514.zip"));
  EXPECT_TRUE(FileExists(down_ + "/rn1514.zip"));
  EXPECT_FALSE(FileExists(down_ + "/" + ReceivedLog::FileName)) << "nothing is left to process";
  EXPECT_TRUE(Logged("Data collection and processing completed " + Time()));
}

// The data directory vanishes during the processing: a table cannot be made
// and the processing ends. The product that failed is named, and every
// archive whose products were not imported leaves the download directory;
// one whose products were imported stays.
TEST_F(EndOfCollection, AProcessingThatEndsEarlyHasWhatWasNotImportedFetchedAgain) {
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
  EXPECT_ANY_THROW(SendMessage(W, WM_BBS_STOP));
  boxes_->OnBox = nullptr;
  EXPECT_EQ(listedMeanwhile, (std::vector<std::string>{"rn1514.zip", "wk1514.zip"}))
      << "an archive is listed until its products are imported";
  EXPECT_TRUE(Sent("Error: Product RN1514 not imported: ")) << ::testing::PrintToString(Outgoing());
  EXPECT_TRUE(FileExists(down_ + "/pp0612.zip"));
  EXPECT_FALSE(FileExists(down_ + "/rn1514.zip"));
  EXPECT_FALSE(FileExists(down_ + "/wk1514.zip"));
  EXPECT_TRUE(ReceivedLog::Listed(down_).empty());
  EXPECT_TRUE(Logged("No data collected (" + Time() + ") "));
  EXPECT_FALSE(W->Processing);
}

}  // namespace
