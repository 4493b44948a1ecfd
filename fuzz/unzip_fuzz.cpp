// Arbitrary bytes as an archive, extracted into a base directory: whatever
// the archive holds, nothing is written outside the base directory, and the
// base directory gets regular files only, each named by an entry (so no
// temporary file is left behind).

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/files/Files.h"
#include "platform/locale/Locale.h"
#include "platform/zip/UnZipper.h"

using namespace platform;

namespace {

std::string run, archive, base, outside;
const std::string kKeep = "keep.inf";
const std::string kKeepText = "outside the base directory";

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The stored names without their directory parts, read by libzip itself.
std::vector<std::string> BareNames(const std::string& path) {
  std::vector<std::string> names;
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    const std::string stored = name;
    const size_t sep = stored.find_last_of("/\\");
    names.push_back(sep == std::string::npos ? stored : stored.substr(sep + 1));
  }
  zip_discard(z);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  run = fuzz::ScratchDir();
  archive = run + "/product.zip";
  base = run + "/base";
  outside = run + "/outside";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EmptyDir(run);
  std::filesystem::create_directory(outside);
  FUZZ_CHECK(WriteFileBytes(outside + "/" + kKeep, kKeepText), outside);
  FUZZ_CHECK(WriteFileBytes(archive, std::string(reinterpret_cast<const char*>(data), size)), archive);

  {
    TAbUnZipper unzipper;
    try {
      unzipper.SetFileName(archive);
      unzipper.SetBaseDirectory(base + "\\");
      unzipper.ExtractFiles("*.*");
    } catch (const EZipError&) {
    }
  }

  const std::vector<std::string> entries = BareNames(archive);
  std::vector<std::string> tree = fuzz::ListTree(run);
  std::sort(tree.begin(), tree.end());
  const std::string listing = Join(tree);
  for (const std::string& p : tree) {
    if (p == "product.zip" || p == "outside" || p == "outside/" + kKeep || p == "base") continue;
    FUZZ_CHECK(p.rfind("base/", 0) == 0, "written outside the base directory:\n" + listing);
    const std::string name = p.substr(5);
    FUZZ_CHECK(name.find('/') == std::string::npos, "not flat:\n" + listing);
    const auto named = [&](const std::string& e) { return SameText(e, name); };
    FUZZ_CHECK(std::any_of(entries.begin(), entries.end(), named), "a file that no entry names:\n" + listing);
    struct stat st {};
    FUZZ_CHECK(::lstat((run + "/" + p).c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a regular file:\n" + listing);
  }
  std::string keep;
  FUZZ_CHECK(ReadFileBytes(outside + "/" + kKeep, keep) && keep == kKeepText, "outside file changed");
  return 0;
}
