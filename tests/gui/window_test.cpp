// The main window on a real X display without a system tray (a plain X
// server): it waits minimised in the task bar in place of the tray; restored,
// its panes render; its close box minimises it again.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <set>

#include "shell/TTrayIcon.h"
#include "shell/frmCommBBS.h"
#include "shell/mail.h"
#include "support/TestSupport.h"

using namespace platform;
using namespace tidewell_test;

namespace {

TEST(WindowOnScreen, ShowsItsLogQueueAndProgressPanes) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TempDir dir;
  ScopedCurrentDir cwd(dir.Path());
  MessageBoxLog boxes;
  ::testing::internal::CaptureStderr();
  auto* w = new TfrmCommBBS(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tidewell: the desktop offers no system tray; the window stays minimised in the task bar instead\n");
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMinimized());
  EXPECT_TRUE(w->TrayIcon->Visible) << "hidden, as far as the program knows";
  for (const char* line :
       {"Connected to Korvel Stellmarq at 14:05:02", "Collect radar image NL (rn*)", "Collect file: rn1405.zip",
        "File received: rn1405.zip", "Data collection completed 14:05:09", "Processing radar image (RN1405)",
        "Data collection and processing completed 14:05:09"})
    w->AddToLog(line, 0);
  for (const char* line : {"BBS SET PHONE 0201234 weather s3cret", "BBS GET rn*.zip", "BBS LAST ppdduu.zip 6 0 4"})
    w->FromPresentation->Post(line);
  w->SetFileLabel("rn1405.zip");
  w->SetProgressMax(100);
  w->SetProgressPosition(60);

  // Restored from the task bar: as the tray icon's double-click.
  w->showNormal();
  ASSERT_TRUE(RunUntil([&] { return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }, 5000));
  RunFor(300);
  EXPECT_FALSE(w->isMinimized());
  EXPECT_FALSE(w->TrayIcon->Visible);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);

  const QPixmap shot = w->screen()->grabWindow(w->winId());
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 600);
  EXPECT_EQ(shot.height(), 400);
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 20u) << "the window rendered text and panes";
  shot.save(QString::fromStdString(std::string(TIDEWELL_BINARY_DIR) + "/window.png"));

  // The close box puts it back into the task bar; the program goes on.
  w->close();
  RunFor(100);
  EXPECT_TRUE(w->isMinimized());
  EXPECT_TRUE(w->TrayIcon->Visible);
  EXPECT_FALSE(w->Closed());
  // The icon's double-click (a tray that came later) restores it as well.
  SendMessage(w, w->TrayIcon->CallbackMessage, 0, WM_LBUTTONDBLCLK);
  RunFor(100);
  EXPECT_FALSE(w->isMinimized());
  EXPECT_FALSE(w->TrayIcon->Visible);
  w->CloseRequested = true;
  w->Close();
  RunUntil([&] { return w->Closed(); }, 5000);
  delete w;
}

}  // namespace
