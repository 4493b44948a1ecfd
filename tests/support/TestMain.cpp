// Test entry: the application object on the offscreen platform, message
// boxes recorded, named objects kept apart per process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/app/Application.h"
#include "platform/app/Thread.h"
#include "platform/kernel/NamedObjects.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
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
