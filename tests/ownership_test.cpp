// Who owns what: the classes that own a resource cannot be copied, and the
// main window releases what it made once, in one order, whichever way the
// program ends (a close, a second copy, a failed start, a window destroyed
// without a close).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "collection/TBBSmodule.h"
#include "collection/TfrmNetConnection.h"
#include "database/StatementShapes.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/app/Messages.h"
#include "platform/app/Thread.h"
#include "platform/app/Timer.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/files/Files.h"
#include "platform/ftp/TipwFTP.h"
#include "platform/inet/InternetLibrary.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/zip/UnZipper.h"
#include "shell/LogBuffer.h"
#include "shell/TSysInfo.h"
#include "shell/TTrayIcon.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"
#include "support/WindowFixture.h"

using namespace platform;
using tidewell_test::RunUntil;
using Step = TfrmCommBBS::Teardown;

namespace {

template <class... T>
constexpr bool kNoneCopiesOrMoves = ((!std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                                      !std::is_move_constructible_v<T> && !std::is_move_assignable_v<T>)&&...);

// Objects that own heap objects, descriptors, mappings, handles of the
// libraries, threads or Qt objects: a copy would free them twice.
static_assert(kNoneCopiesOrMoves<TfrmCommBBS, TBBSmodule, TEntryList, TfrmNetConnection, TVarnholdeDbModule,
                                 statements::ImportScope, THandledObject, TMutex, TSharedMem, TOnlyMe, TMailbox,
                                 TTrayIcon, TLogBuffer>);
static_assert(
    kNoneCopiesOrMoves<TTimer, TThread, TMessageTarget, CloseDeferral, TDatabase, TTable, TQuery, TipwFTP, TAbUnZipper,
                       inet::TInternetLibrary, KernelObject, SharedBlock, NamedMutex, NamedHold, TStagedCopy>);

std::vector<Step>& ReleasedSteps() {
  static std::vector<Step> steps;
  return steps;
}

bool NameTaken(const std::string& name) { return std::filesystem::exists("/dev/shm/" + ObjectNamePrefix() + name); }

// The named objects of this test process that still exist.
std::vector<std::string> LeftoverNames() {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(ObjectNamePrefix(), 0) == 0) r.push_back(n.substr(ObjectNamePrefix().size()));
  }
  return r;
}

class Teardown : public tidewell_test::WindowFixture {
 protected:
  bool BuildInSetUp() const override { return false; }
  void SetUp() override {
    WindowFixture::SetUp();
    ReleasedSteps().clear();
    TfrmCommBBS::Released = [](Step step) { ReleasedSteps().push_back(step); };
    dialog_ = inet::LibraryOffersAllFunctions();
  }
  void TearDown() override {
    TfrmCommBBS::Released = nullptr;
    WindowFixture::TearDown();
  }
  // The steps in their order, the dial-up dialog where the Internet library
  // makes one.
  std::vector<Step> Expected(std::vector<Step> steps) const {
    if (!dialog_) std::erase(steps, Step::DialUpDialog);
    return steps;
  }
  // Nothing the window made is left: no global names it, and its named
  // objects are gone once its mailbox threads have ended.
  void ExpectNothingLeft() {
    EXPECT_EQ(frmCommBBS, nullptr);
    EXPECT_EQ(BBSmodule, nullptr);
    EXPECT_EQ(SysInfo, nullptr);
    EXPECT_EQ(frmNetConnection, nullptr);
    EXPECT_TRUE(RunUntil([] { return LeftoverNames().empty(); }, 5000)) << ::testing::PrintToString(LeftoverNames());
  }
  bool dialog_ = false;
};

TEST_F(Teardown, CloseReleasesEachObjectOnceInOrder) {
  Build();
  W->DbModule = std::make_unique<TVarnholdeDbModule>(W, dir_->Path() + "/", "WxData");
  CloseWindow();
  ASSERT_TRUE(W->Closed());
  const std::vector<Step> closed =
      Expected({Step::ReceivedFiles, Step::CollectionModule, Step::Mailboxes, Step::OutQueue, Step::Settings,
                Step::Guard, Step::DatabaseModule, Step::SystemInformation, Step::DialUpDialog, Step::TrayIcon});
  EXPECT_EQ(ReleasedSteps(), closed);
  EXPECT_EQ(W->DbModule, nullptr);
  EXPECT_EQ(W->Onlyme, nullptr);
  delete W;
  W = nullptr;
  std::vector<Step> ended = closed;
  ended.push_back(Step::Window);
  EXPECT_EQ(ReleasedSteps(), ended) << "the destructor releases only the window's own parts";
  ExpectNothingLeft();
}

TEST_F(Teardown, WindowDestroyedWithoutACloseReleasesEverythingButWritesNothing) {
  Build();
  delete W;
  W = nullptr;
  EXPECT_EQ(ReleasedSteps(),
            Expected({Step::ReceivedFiles, Step::CollectionModule, Step::Mailboxes, Step::OutQueue, Step::Guard,
                      Step::SystemInformation, Step::DialUpDialog, Step::TrayIcon, Step::Window}));
  EXPECT_FALSE(FileExists(ProgramFileStem() + "ini"));
  ExpectNothingLeft();
}

TEST_F(Teardown, SecondCopyReleasesWhatItMadeUpToTheGuard) {
  auto running = std::make_unique<TOnlyMe>("Reedmoor");
  ASSERT_TRUE(running->IsFirst);
  Build();
  EXPECT_FALSE(W->Onlyme->IsFirst);
  EXPECT_EQ(W->FromPresentation, nullptr);
  EXPECT_FALSE(NameTaken("Mailbox-PresToComm"));
  delete W;
  W = nullptr;
  EXPECT_EQ(ReleasedSteps(), Expected({Step::CollectionModule, Step::Guard, Step::SystemInformation, Step::DialUpDialog,
                                       Step::TrayIcon, Step::Window}));
  EXPECT_FALSE(FileExists(ProgramFileStem() + "ini"));
  EXPECT_TRUE(NameTaken("Reedmoor")) << "the running copy keeps its guard";
  running.reset();
  ExpectNothingLeft();
}

TEST_F(Teardown, StartThatFailsAtAMailboxReleasesWhatItMade) {
  struct Case {
    const char* object;
    bool readerMade;  // the reading mailbox's thread was running
  };
  const Case cases[] = {{"Mailbox-PresToCommSemaphore", false}, {"Mailbox-CommToPres", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    ReleasedSteps().clear();
    // Something else stands under the object's name.
    const std::string blocker = "/dev/shm/" + ObjectNamePrefix() + c.object;
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    bool failed = false;
    try {
      new TfrmCommBBS(nullptr);
    } catch (const std::string&) {
      failed = true;
    } catch (const EAbort&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    std::vector<Step> steps = {Step::CollectionModule,  Step::Mailboxes,    Step::OutQueue, Step::Guard,
                               Step::SystemInformation, Step::DialUpDialog, Step::TrayIcon, Step::Window};
    if (!c.readerMade) std::erase(steps, Step::Mailboxes);
    EXPECT_EQ(ReleasedSteps(), Expected(steps));
    std::filesystem::remove(blocker);
    ExpectNothingLeft();
  }
  EXPECT_FALSE(FileExists(ProgramFileStem() + "ini"));
}

}  // namespace
