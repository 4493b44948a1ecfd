// Test entry: the application object on the offscreen platform, message
// boxes recorded, named objects kept apart per process (or, for the tests of
// the real program, in a /dev/shm of the process's own).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "support/PrivateShm.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]) == "--gtest_list_tests";
#ifdef TIDEWELL_OWN_NAMED_OBJECTS
  // The real program under the real object names: never beside another
  // copy. First of all, while this is the only thread.
  if (!listing) {
    bool privateShm = false;
    std::string error;
    if (!tidewell_test::OwnNamedObjects(privateShm, error)) {
      std::fprintf(stderr, "not run: %s\n", error.c_str());
      return 1;
    }
  }
#endif
#ifdef TIDEWELL_TEST_ON_XVFB
  // A real window system: a virtual X display of its own (not needed to
  // list the tests).
  tidewell_test::Xvfb xvfb;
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
