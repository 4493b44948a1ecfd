/*
 * Gives a fuzz process fixed surroundings, so that results do not hang on the date or a display.
 * InitProcess runs first and installs static objects, which stay valid for the rest of the
 * process. Between inputs a target can read and clear the recorded boxes and empty the scratch
 * directory; a broken invariant ends in Fail, which aborts.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/app/Application.h"
#include "platform/files/Clock.h"
#include "platform/locale/DateTime.h"
#include "platform/ui/MessageBox.h"
#include "shell/TSysInfo.h"

namespace fuzz {

namespace {

class StillClock : public platform::Clock {
 public:
  platform::TDateTime Now() override {
    return platform::ComposeDateTime(platform::EncodeDate(2001, 6, 15), platform::EncodeTime(12, 0, 0, 0));
  }
  // Noon UTC on 2001-06-15, the moment Now gives; change the two together.
  int64_t WallSeconds() override { return 992606400; }
  void Sleep(int) override {}
};

std::vector<std::string>& BoxList() {
  static std::vector<std::string> boxes;
  return boxes;
}

std::string MakeScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-fuzz-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Fail("mkdtemp", tmpl);
  return tmpl;
}

}  // namespace

void InitProcess() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tidewell-fuzz";
  static char* argv[] = {name, nullptr};
  platform::Application::Initialize(argc, argv);
  platform::SetMessageBoxRecorder(
      [](const std::string& caption, const std::string& text) { BoxList().push_back(caption + ": " + text); });
  static StillClock clock;
  platform::Clock::Install(&clock);
  static TSysInfo sysInfo;
  SysInfo = &sysInfo;
  // Builds the static path before the handler below is registered. Exit undoes the two in reverse
  // order, so the handler still finds the string alive. abort runs no such handlers, so after Fail
  // the directory stays.
  ScratchDir();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
  });
}

const std::vector<std::string>& Boxes() { return BoxList(); }
void ClearBoxes() { BoxList().clear(); }

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  return dir;
}

void EmptyDir(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
}

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.push_back(std::filesystem::relative(it->path(), dir).string());
  return out;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n  %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace fuzz
