// A stand-in Internet library for the tests, steered by environment variables
// that it reads at every call (the module is loaded afresh for each use):
//   TIDEWELL_STUB_INET_ONLINE   non-zero: a connection is reported
//   TIDEWELL_STUB_INET_FLAGS    the kinds reported with it
//   TIDEWELL_STUB_INET_DIAL     result of a dial (default 0, success)
//   TIDEWELL_STUB_INET_HANDLE   handle that a successful dial returns (default 7)
//   TIDEWELL_STUB_INET_LOG      file that receives one line per call
// A successful dial makes the stub report a modem connection until it is
// hung up. Built in variants that lack one function each.

#include <cstdio>
#include <cstdlib>

#include "platform/inet/InternetApi.h"

namespace {

uint32_t Number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

void Record(const char* line) {
  const char* path = std::getenv("TIDEWELL_STUB_INET_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

void SetOnline(bool online) {
  ::setenv("TIDEWELL_STUB_INET_ONLINE", online ? "1" : "0", 1);
  ::setenv("TIDEWELL_STUB_INET_FLAGS", online ? "1" : "0", 1);
}

}  // namespace

extern "C" {

#ifndef STUB_WITHOUT_STATE
int InternetGetConnectedState(uint32_t* flags, uint32_t reserved) {
  char line[64];
  std::snprintf(line, sizeof line, "state %u", reserved);
  Record(line);
  *flags = Number("TIDEWELL_STUB_INET_FLAGS", 0);
  return Number("TIDEWELL_STUB_INET_ONLINE", 0) != 0;
}
#endif

#ifndef STUB_WITHOUT_DIAL
uint32_t InternetDial(void* parentWindow, const char* entryName, uint32_t flags, uint32_t* connection,
                      uint32_t reserved) {
  char line[512];
  std::snprintf(line, sizeof line, "dial %u %u %s [%s]", flags, reserved, parentWindow ? "window" : "nowindow",
                entryName);
  Record(line);
  const uint32_t result = Number("TIDEWELL_STUB_INET_DIAL", 0);
  if (result == 0) {
    *connection = Number("TIDEWELL_STUB_INET_HANDLE", 7);
    SetOnline(true);
  }
  return result;
}
#endif

#ifndef STUB_WITHOUT_HANGUP
uint32_t InternetHangUp(uint32_t connection, uint32_t reserved) {
  char line[64];
  std::snprintf(line, sizeof line, "hangup %u %u", connection, reserved);
  Record(line);
  SetOnline(false);
  return 0;
}
#endif

}  // extern "C"
