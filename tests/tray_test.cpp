// Which tray the desktop offers, asked of a real D-Bus bus with a stand-in
// StatusNotifierWatcher.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>

#include "platform/ui/SystemTray.h"
#include "support/DBusSession.h"

using namespace tidewell_test;

namespace {

TEST(Tray, StatusNotifierHostIsTheWatchersAnswer) {
  enum Watcher { None, WithoutHost, WithHost };
  const struct {
    Watcher watcher;
    bool registered;
  } cases[] = {{None, false}, {WithoutHost, false}, {WithHost, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.watcher);
    DBusSession bus;
    ASSERT_FALSE(bus.Address().empty());
    std::unique_ptr<ChildProcess> watcher;
    if (c.watcher != None) {
      watcher = bus.StartWatcher(c.watcher == WithHost);
      ASSERT_TRUE(watcher);
    }
    EXPECT_EQ(platform::StatusNotifierHostRegistered(bus.Address()), c.registered);
  }
  EXPECT_FALSE(platform::StatusNotifierHostRegistered("unix:path=/nonexistent/bus")) << "no bus";
  EXPECT_TRUE(platform::TrayReportsDoubleClicks()) << "no desktop on the offscreen platform";
}

// The tray icon is the window icon: the program's own, compiled in.
TEST(Tray, TheWindowIconIsTheProgramsOwn) {
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
}

}  // namespace
