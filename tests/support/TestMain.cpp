// Test entry: the application object on the offscreen platform, message
// boxes recorded, named objects kept apart per process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

int main(int argc, char** argv) {
#ifdef TIDEWELL_TEST_ON_XVFB
  // A real window system: a virtual X display of its own (not needed to
  // list the tests).
  tidewell_test::Xvfb xvfb;
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]) == "--gtest_list_tests";
  if (!listing && !xvfb.Start()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", listing ? "offscreen" : "xcb", 1);
#else
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  testing::InitGoogleTest(&argc, argv);
  platform::Application::Initialize(argc, argv);
  tidewell_test::InstallProcessDefaults();
#ifdef TIDEWELL_PER_PROCESS_OBJECT_NAMES
  // Tests run in parallel: each process names its objects apart.
  platform::SetObjectNamePrefix("tidewell-test-" + std::to_string(::getpid()) + "-");
#endif
  const int rc = RUN_ALL_TESTS();
  platform::TThread::ShutdownAll();
  return rc;
}
