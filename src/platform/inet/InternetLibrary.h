#pragma once
// The Internet library: a module loaded by name for the length of one
// operation, with its three functions looked up by name. Nothing binds it at
// load time; a module that is missing or lacks a function is a state the
// callers handle, never an error.

#include <string>

#include "platform/inet/InternetApi.h"

namespace platform::inet {

// The file name that is loaded: the build setting TIDEWELL_INET_MODULE (a bare
// name is looked for on the program's run path, which names the directory of
// the shipped module), or what a test set.
std::string ModuleName();
// Tests only: load this file instead; "" brings back the build setting.
void SetModuleForTesting(const std::string& path);

// Loads the module; the destructor frees it again.
class TInternetLibrary {
 public:
  TInternetLibrary();
  ~TInternetLibrary();
  TInternetLibrary(const TInternetLibrary&) = delete;
  TInternetLibrary& operator=(const TInternetLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // Each is null when the module is not loaded or lacks the function.
  InternetGetConnectedStateProc GetConnectedState() const;
  InternetDialProc Dial() const;
  InternetHangUpProc HangUp() const;

 private:
  void* Symbol(const char* name) const;
  void* handle_ = nullptr;
};

// Whether the module loads and offers all three functions; it is freed again
// before this returns.
bool LibraryOffersAllFunctions();

// Why no dial can be made, from the flags of a connected state ("" when
// nothing stands in the way).
std::string DialingUnavailable(uint32_t flags);

}  // namespace platform::inet
