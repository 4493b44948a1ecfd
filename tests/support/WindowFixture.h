#pragma once
// A main window built in a fresh current directory, with the test clock and
// recorded message boxes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/frmCommBBS.h"
#include "support/TestSupport.h"

namespace tidewell_test {

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window (SetUp does it unless BuildInSetUp returns false).
  virtual bool BuildInSetUp() const { return true; }
  void Build();
  // Runs the real close (as EXIT does) unless the window has closed already.
  void CloseWindow();

  // The logged texts without their clock prefix, oldest first.
  std::vector<std::string> Logged() const;
  bool Logged(const std::string& text) const;
  // Index of the first logged text that starts with the prefix, or -1.
  int LoggedIndex(const std::string& prefix) const;
  // Lines waiting in the outgoing queue.
  std::vector<std::string> Outgoing() const;
  std::vector<std::string> Queue() const;
  // Puts command lines into the command queue as the mailbox does.
  void Queue(const std::vector<std::string>& lines);

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedCurrentDir> cwd_;
  std::unique_ptr<TestClock> clock_;
  std::unique_ptr<MessageBoxLog> boxes_;
  TfrmCommBBS* W = nullptr;
};

}  // namespace tidewell_test
