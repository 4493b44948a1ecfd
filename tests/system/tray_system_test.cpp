// The real program on an X display whose desktop offers a StatusNotifierItem
// host (a private D-Bus bus with a stand-in watcher): the host's activation
// of the icon does what the double-click does. On a plain X display, which
// offers no tray, the window waits minimised in the task bar instead.

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "support/ChildProcess.h"
#include "support/DBusSession.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

using namespace tidewell_test;

namespace {

// The program's environment on the X display with the session bus.
std::vector<std::pair<std::string, std::string>> OnDesktop(const Xvfb& xvfb, const DBusSession& bus) {
  return {{"DISPLAY", xvfb.Display()}, {"WAYLAND_DISPLAY", ""},     {"QT_QPA_PLATFORM", ""},
          {"XDG_SESSION_TYPE", ""},    {"XDG_CURRENT_DESKTOP", ""}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
}

TEST(TrayOnADesktop, ActivationByAStatusNotifierHostShowsTheWindow) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  DBusSession bus;
  ASSERT_FALSE(bus.Address().empty());
  auto watcher = bus.StartWatcher(true);
  ASSERT_TRUE(watcher);
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(), OnDesktop(xvfb, bus));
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

// What an X client tool prints about the display.
std::string XTool(const std::vector<std::string>& argv) {
  TempDir dir;
  Process p(argv, dir.Path());
  int code = -1;
  return p.Wait(10000, code) && code == 0 ? p.Stdout() : "";
}

TEST(TrayOnADesktop, WithoutATrayTheWindowWaitsMinimisedInTheTaskBar) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  DBusSession bus;  // a session bus without a StatusNotifierWatcher
  ASSERT_FALSE(bus.Address().empty());
  TempDir dir;
  Process tidewell({ProgramPath()}, dir.Path(), OnDesktop(xvfb, bus));
  ChildProcess peer(ToolPath("tidewell-peer"), {"--until-close", "--timeout", "40"});
  ASSERT_TRUE(RunUntil([&] { return !peer.Texts().empty(); }, 20000)) << tidewell.Stderr();
  EXPECT_EQ(tidewell.Stderr(),
            "Tidewell: the desktop offers no system tray; the window stays minimised in the task bar instead\n");

  // The window is mapped, and asks to be shown minimised.
  std::string window;
  std::istringstream tree(XTool({"/usr/bin/xwininfo", "-display", xvfb.Display(), "-root", "-tree"}));
  for (std::string line; std::getline(tree, line);)
    if (line.find("\"Tidewell\": (\"tidewell\"") != std::string::npos) std::istringstream(line) >> window;
  ASSERT_FALSE(window.empty()) << "no window of the program on the display";
  EXPECT_NE(XTool({"/usr/bin/xwininfo", "-display", xvfb.Display(), "-id", window}).find("Map State: IsViewable"),
            std::string::npos);
  const std::string properties =
      XTool({"/usr/bin/xprop", "-display", xvfb.Display(), "-id", window, "WM_HINTS", "_NET_WM_STATE"});
  EXPECT_NE(properties.find("Initial state is Iconic State."), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << properties;

  // As far as the program knows the window is hidden: a close from outside
  // ends it.
  RunFor(1000);
  tidewell.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(tidewell.Wait(15000, code));
  EXPECT_EQ(code, 0) << tidewell.Stderr();
  ASSERT_TRUE(peer.Wait(15000, &code));
  EXPECT_EQ(peer.Texts().back(), "-- close marker --");
}

}  // namespace
