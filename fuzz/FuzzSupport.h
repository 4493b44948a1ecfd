#pragma once
// Shared set-up of the fuzz targets: the application object on the offscreen
// platform, recorded message boxes, a clock that stands still, the system
// information, and a scratch directory per process.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize. Boxes are recorded (see
// Boxes), the clock stands at 2001-06-15 12:00:00 and SysInfo is set.
void InitProcess();

// The texts of the boxes shown since the last ClearBoxes.
const std::vector<std::string>& Boxes();
void ClearBoxes();

// A directory of this process below the system's temporary directory,
// removed when the process ends normally.
const std::string& ScratchDir();
// Removes everything below dir and leaves it empty.
void EmptyDir(const std::string& dir);
// Every path below dir (directories and files, relative to dir).
std::vector<std::string> ListTree(const std::string& dir);

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail);

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                \
  do {                                          \
    if (!(cond)) ::fuzz::Fail(#cond, (detail)); \
  } while (0)
