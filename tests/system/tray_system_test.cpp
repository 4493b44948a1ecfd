// The real program on an X display whose desktop offers a StatusNotifierItem
// host (a private D-Bus bus with a stand-in watcher): the host's activation
// of the icon does what the double-click does.

#include <gtest/gtest.h>
#include <signal.h>

#include "support/DBusSession.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

using namespace tidewell_test;

namespace {

TEST(TrayOnADesktop, ActivationByAStatusNotifierHostShowsTheWindow) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  DBusSession bus;
  ASSERT_FALSE(bus.Address().empty());
  auto watcher = bus.StartWatcher(true);
  ASSERT_TRUE(watcher);
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(),
                   {{"DISPLAY", xvfb.Display()},
                    {"WAYLAND_DISPLAY", ""},
                    {"QT_QPA_PLATFORM", ""},
                    {"XDG_SESSION_TYPE", ""},
                    {"XDG_CURRENT_DESKTOP", ""},
                    {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
  // The hidden program's icon is an item of the host.
  const std::string registered = AwaitLine(*watcher, "REGISTERED ", 20000);
  ASSERT_FALSE(registered.empty()) << tidewell.Stderr();
  const std::string item = registered.substr(11);
  // The host activates it (a click): the icon gives way to the window.
  size_t seen = watcher->Texts().size();
  ASSERT_TRUE(watcher->WriteLine("activate"));
  EXPECT_FALSE(AwaitLine(*watcher, "ACTIVATED " + item, 10000, seen).empty());
  EXPECT_FALSE(AwaitLine(*watcher, "GONE " + item, 10000, seen).empty()) << tidewell.Stderr();
  // A close from outside hides the shown window behind its icon again; the
  // next one, to the hidden window, ends the program.
  seen = watcher->Texts().size();
  tidewell.Signal(SIGTERM);
  EXPECT_FALSE(AwaitLine(*watcher, "REGISTERED ", 10000, seen).empty())
      << ::testing::PrintToString(watcher->Texts()) << tidewell.Stderr();
  EXPECT_TRUE(tidewell.Running());
  tidewell.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();
}

}  // namespace
