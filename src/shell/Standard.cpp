#include "shell/Standard.h"

#include "platform/app/Application.h"
#include "platform/files/Clock.h"
#include "platform/files/Files.h"

using namespace platform;

void WaitSeconds(int seconds) {
  Clock& clock = Clock::Get();
  const int64_t start = clock.WallSeconds();
  do {
    Application::ProcessMessages();
    clock.Sleep(200);
  } while (clock.WallSeconds() - start < seconds);
}

bool ShellCopyFile(TMessageTarget* owner, const std::string& source, const std::string& target, bool silent,
                   bool targetAsWritten) {
  if (source.empty() || target.empty()) return false;
  return CopyFile(source, target, targetAsWritten);
}
