// The window's panes and their layout, the settings file, the tray icon.

#include <gtest/gtest.h>

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

#include "collection/TfrmNetConnection.h"
#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"
#include "platform/inet/InternetLibrary.h"
#include "shell/TTrayIcon.h"
#include "support/WindowFixture.h"

using namespace platform;

namespace {

// Builds the 24-byte settings image the tests compare with: four little-endian 32-bit numbers at
// offsets 0, 4, 8 and 12, then one byte per flag from offset 16. Offsets without a flag stay zero,
// so six flags fill bytes 16 to 21 and leave 22 and 23 at 0. At most eight flags fit. Note that
// top comes before left.
std::string Record(int top, int left, int width, int height, std::vector<uint8_t> flags) {
  std::string r(24, '\0');
  const int v[4] = {top, left, width, height};
  for (size_t i = 0; i < 4; ++i) PutInt32LE(&r[4 * i], v[i]);
  for (size_t i = 0; i < flags.size(); ++i) r[16 + i] = static_cast<char>(flags[i]);
  return r;
}

class Panes : public tidewell_test::WindowFixture {};

// The progress bar after a download (maximum and position 0) is drawn
// empty, not as the endless busy animation of an empty range.
TEST_F(Panes, ProgressBarWithoutAFileIsEmpty) {
  W->SetProgressMax(1);
  W->SetProgressPosition(0);
  const QImage empty = W->ProgressBar->grab().toImage();
  W->SetProgressMax(0);
  W->SetProgressPosition(0);
  EXPECT_EQ(W->ProgressBar->maximum(), 0);
  EXPECT_EQ(W->ProgressBar->grab().toImage(), empty);
  // A half-filled bar has to look different; otherwise the equality above would also hold for a
  // bar that draws the same picture in every state.
  W->SetProgressMax(2);
  W->SetProgressPosition(1);
  EXPECT_NE(W->ProgressBar->grab().toImage(), empty);
}

TEST_F(Panes, TwoListsShareTheRow) {
  EXPECT_EQ(W->ListBoxBBS->width(), 293);
  EXPECT_EQ(W->ListBoxQue->width(), 293);
  EXPECT_EQ(W->ListBoxBBS->x(), 0);
  EXPECT_EQ(W->ListBoxQue->x() + W->ListBoxQue->width(), W->centralWidget()->width());
  // isVisibleTo(W) tells whether a widget would show once W is shown, so these checks do not need
  // the window on the screen.
  EXPECT_TRUE(W->ListBoxBBS->isVisibleTo(W) && W->ListBoxQue->isVisibleTo(W));
  EXPECT_EQ(W->PanelLightsProgress->width(), 592);
  EXPECT_EQ(W->PanelProgress->width(), 591);
  EXPECT_EQ(W->ProgressBar->width(), 591 - 96);
  EXPECT_FALSE(W->PanelLights->isVisibleTo(W));
  EXPECT_FALSE(W->PanelButtons->isVisibleTo(W));
}

TEST_F(Panes, ListTogglesChangeTheHeightOnlyWhenTheRowEmpties) {
  const int h = W->Height();
  const int listHeight = W->ListBoxBBS->height();
  // With a list height of 0, the shrunken height checked below would equal h and the test would
  // prove nothing.
  ASSERT_GT(listHeight, 0);
  W->WachtrijClick(W);  // hide the queue: the log list fills the row
  EXPECT_FALSE(W->Wachtrij->isChecked());
  EXPECT_EQ(W->Height(), h);
  EXPECT_FALSE(W->ListBoxQue->isVisibleTo(W));
  EXPECT_EQ(W->ListBoxBBS->width(), W->centralWidget()->width());
  W->DialoogClick(W);  // hide the log too: the window shrinks
  EXPECT_EQ(W->Height(), h - listHeight);
  W->WachtrijClick(W);  // the queue comes back: the height is restored
  EXPECT_EQ(W->Height(), h);
  EXPECT_TRUE(W->ListBoxQue->isVisibleTo(W));
  EXPECT_EQ(W->ListBoxQue->width(), W->centralWidget()->width());
  // With both lists back, each returns to its half of the row and the height stays as it is.
  W->DialoogClick(W);
  EXPECT_EQ(W->Height(), h);
  EXPECT_EQ(W->ListBoxBBS->width(), 293);
}

TEST_F(Panes, ProgressToggleChangesTheHeightBy56) {
  const int h = W->Height();
  W->VoortgangClick(W);
  EXPECT_EQ(W->Height(), h - 56);
  EXPECT_FALSE(W->PanelLightsProgress->isVisibleTo(W));
  W->VoortgangClick(W);
  EXPECT_EQ(W->Height(), h);
  EXPECT_TRUE(W->PanelProgress->isVisibleTo(W));
}

TEST_F(Panes, NarrowWindowHidesTheProgressBar) {
  // The bar gets the panel's width less 96 and shows only above 16. If the panel stays 9 narrower
  // than the window, as with 591 in 600, width 130 leaves 25 (shown), 121 leaves 16 (hidden) and
  // 125 leaves 20 (shown again).
  for (int w : {130, 121, 125}) {
    W->SetBounds(100, 100, w, 400);
    // Called directly so that the layout is up to date even if no resize event has been delivered
    // yet.
    W->FormResize(W);
    if (W->Width() != w) GTEST_SKIP() << "the platform keeps a wider window";
    const int p = W->PanelProgress->width() - 96;
    EXPECT_EQ(W->ProgressBar->isVisibleTo(W), p > 16) << w;
    EXPECT_TRUE(W->LabelBestand->isVisibleTo(W));
  }
}

class SettingsFile : public tidewell_test::WindowFixture {
 protected:
  // The window is not built in SetUp, so that each test can first put its settings file in place
  // for Build to read.
  bool BuildInSetUp() const override { return false; }
  std::string Name() const { return ProgramFileStem() + "ini"; }
};

TEST_F(SettingsFile, MissingFileKeepsTheDefaults) {
  Build();
  EXPECT_EQ(W->Left(), 100);
  EXPECT_EQ(W->Width(), 600);
  EXPECT_TRUE(boxes_->Boxes().empty());
  CloseWindow();
  std::string data;
  ASSERT_TRUE(ReadFileBytes(Name(), data));
  EXPECT_EQ(data, Record(100, 100, 600, 400, {1, 1, 0, 1, 0, 0}));
}

TEST_F(SettingsFile, ShortFileIsDeleted) {
  // Cut to 20 bytes, the record ends after the flag at offset 19. Its values differ from the
  // defaults, so using even part of it would show in the checks below.
  ASSERT_TRUE(WriteFileBytes(Name(), Record(5, 6, 700, 500, {0, 0, 0, 0, 0}).substr(0, 20)));
  Build();
  EXPECT_FALSE(FileExists(Name()));
  EXPECT_EQ(W->Left(), 100);
  EXPECT_EQ(W->Width(), 600);
  EXPECT_TRUE(W->Dialoog->isChecked());
}

TEST_F(SettingsFile, LongerFileIsAcceptedAndReplaced) {
  ASSERT_TRUE(WriteFileBytes(Name(), Record(50, 60, 700, 500, {1, 0, 1, 1, 1, 1}) + "extra!"));
  Build();
  EXPECT_EQ(W->Top(), 50);
  EXPECT_EQ(W->Left(), 60);
  EXPECT_EQ(W->Width(), 700);
  EXPECT_EQ(W->Height(), 500);
  EXPECT_FALSE(W->Wachtrij->isChecked());
  EXPECT_FALSE(W->PanelLights->isVisibleTo(W)) << "the lamp pane never shows";
  EXPECT_FALSE(W->PanelButtons->isVisibleTo(W)) << "the button pane never shows";
  CloseWindow();
  std::string data;
  ASSERT_TRUE(ReadFileBytes(Name(), data));
  // The whole file is compared, so the saved one must be 24 bytes again: the six extra bytes of
  // the 30 read are gone.
  EXPECT_EQ(data, Record(50, 60, 700, 500, {1, 0, 0, 1, 0, 0})) << "bytes 18, 20 and 21 written as 0";
}

TEST_F(SettingsFile, AnyNonZeroByteIsTrue) {
  // 7 and 0xFF are neither 0 nor 1, so a reader that compared the byte with 1 would fail here.
  ASSERT_TRUE(WriteFileBytes(Name(), Record(10, 20, 640, 480, {7, 0xFF, 0, 0, 0})));
  Build();
  EXPECT_TRUE(W->Dialoog->isChecked());
  EXPECT_TRUE(W->Wachtrij->isChecked());
  EXPECT_FALSE(W->Voortgang->isChecked());
  EXPECT_FALSE(W->PanelLightsProgress->isVisibleTo(W));
}

TEST(TrayIcon, TipRules) {
  struct Target : TMessageTarget {
  } window;
  TTrayIcon tray(&window);
  EXPECT_FALSE(tray.Visible);
  EXPECT_NE(tray.CallbackMessage, 0u);
  EXPECT_EQ(tray.CallbackMessage, RegisterWindowMessage("IconNotify"));

  tray.Show("");
  EXPECT_TRUE(tray.Visible);
  EXPECT_EQ(tray.SentTip(), "") << "empty tip before any SetTip";
  tray.Show("other");
  EXPECT_EQ(tray.SentTip(), "") << "Show while shown changes nothing";
  // 63 characters is the longest tip sent whole. One more is cut to 63 on sending, while Tip keeps
  // all 64.
  tray.SetTip(std::string(63, 'a'));
  EXPECT_EQ(tray.SentTip(), std::string(63, 'a'));
  tray.SetTip(std::string(64, 'b'));
  EXPECT_EQ(tray.SentTip(), std::string(63, 'b'));
  EXPECT_EQ(tray.Tip, std::string(64, 'b'));

  tray.Hide();
  EXPECT_FALSE(tray.Visible);
  // Hiding an icon that is already hidden must be harmless.
  tray.Hide();
  EXPECT_FALSE(tray.Visible);
  // A tip set while the icon is hidden is kept in Tip and sent by the next Show.
  tray.SetTip("while hidden");
  tray.Show("");
  EXPECT_EQ(tray.SentTip(), "while hidden");
  tray.Hide();
  tray.Show("given");
  EXPECT_EQ(tray.SentTip(), "given");
  EXPECT_EQ(tray.Tip, "while hidden") << "Show stores nothing";
}

}  // namespace

namespace {

class SettingsWithDialog : public tidewell_test::WindowFixture {
 protected:
  bool BuildInSetUp() const override { return false; }
  // The base class finishes with the window before the module is switched, and the switch keeps a
  // test's stub library from carrying over into later tests.
  void TearDown() override {
    WindowFixture::TearDown();
    platform::inet::SetModuleForTesting("");
  }
  std::string Name() const { return ProgramFileStem() + "ini"; }
};

TEST_F(SettingsWithDialog, AutoDisconnectByteFollowsTheDialog) {
  // Has to come before Build, because the window decides while it is being built whether there is
  // a dial-up dialog.
  platform::inet::SetModuleForTesting(TIDEWELL_INET_STUB_DIR "/libtidewell-inet-stub.so");
  ASSERT_TRUE(WriteFileBytes(Name(), Record(100, 100, 600, 400, {1, 1, 0, 1, 0, 1})));
  Build();
  ASSERT_NE(frmNetConnection, nullptr);
  EXPECT_TRUE(Logged("wininet loaded"));
  EXPECT_TRUE(frmNetConnection->AutoDisconnect);
  // The file held 1 at offset 21, so a 0 after the close shows that the byte is taken from the
  // dialog and not copied from what was read.
  frmNetConnection->AutoDisconnect = false;
  CloseWindow();
  std::string data;
  ASSERT_TRUE(ReadFileBytes(Name(), data));
  EXPECT_EQ(data[21], 0);
}

// With this stub no dialog is made, so the 1 in the file has nowhere to go and the close writes 0
// over it.
TEST_F(SettingsWithDialog, WithoutTheDialogTheByteIsIgnoredAndWrittenAsZero) {
  platform::inet::SetModuleForTesting(TIDEWELL_INET_STUB_DIR "/libtidewell-inet-stub-nodial.so");
  ASSERT_TRUE(WriteFileBytes(Name(), Record(100, 100, 600, 400, {1, 1, 0, 1, 0, 1})));
  Build();
  EXPECT_EQ(frmNetConnection, nullptr);
  EXPECT_TRUE(Logged("wininet.dll cannot be loaded"));
  CloseWindow();
  std::string data;
  ASSERT_TRUE(ReadFileBytes(Name(), data));
  EXPECT_EQ(data[21], 0);
}

}  // namespace
