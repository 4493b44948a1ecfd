#pragma once
// A virtual X display for the tests that need a real window system.

#include <sys/types.h>

#include <string>

namespace tidewell_test {

class Xvfb {
 public:
  // Starts Xvfb on a free display and points DISPLAY at it.
  bool Start();
  void Stop();
  ~Xvfb() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tidewell_test
