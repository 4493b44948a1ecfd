#include "support/WindowFixture.h"

#include "platform/app/Application.h"
#include "shell/mail.h"
#include "support/TestDates.h"

namespace tidewell_test {

void WindowFixture::SetUp() {
  dir_ = std::make_unique<TempDir>();
  cwd_ = std::make_unique<ScopedCurrentDir>(dir_->Path());
  clock_ = std::make_unique<TestClock>(At(2001, 6, 15, 14, 37, 25, 250));
  boxes_ = std::make_unique<MessageBoxLog>();
  if (BuildInSetUp()) Build();
}

void WindowFixture::Build() { W = new TfrmCommBBS(nullptr); }

void WindowFixture::CloseWindow() {
  if (!W || W->Closed()) return;
  W->CloseRequested = true;
  W->Close();
  RunUntil([this] { return W->Closed(); }, 5000);
}

void WindowFixture::TearDown() {
  CloseWindow();
  delete W;
  W = nullptr;
  boxes_.reset();
  clock_.reset();
  cwd_.reset();
  dir_.reset();
}

std::vector<std::string> WindowFixture::Logged() const {
  std::vector<std::string> r;
  for (int i = 0; i < W->LogCount(); ++i) r.push_back(W->LogLine(i).substr(6));
  return r;
}

bool WindowFixture::Logged(const std::string& text) const {
  for (const auto& l : Logged())
    if (l == text) return true;
  return false;
}

int WindowFixture::LoggedIndex(const std::string& prefix) const {
  const auto lines = Logged();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> WindowFixture::Outgoing() const {
  return W->OutQueue ? W->OutQueue->Items() : std::vector<std::string>{};
}

std::vector<std::string> WindowFixture::Queue() const { return W->CommandQueue.Items(); }

void WindowFixture::Queue(const std::vector<std::string>& lines) {
  for (const auto& l : lines) W->FromPresentation->Post(l);
}

}  // namespace tidewell_test
