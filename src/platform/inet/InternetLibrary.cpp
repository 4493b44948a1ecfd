/*
 * Ties one dlopen handle to an object's lifetime and looks functions up through it. The pointers
 * it hands out may dangle once that object is destroyed, so a caller keeps it alive until its last
 * call through them has returned.
 */
#include "platform/inet/InternetLibrary.h"

#include <dlfcn.h>

#include <bit>

namespace platform::inet {

namespace {
std::string g_testModule;

template <typename Proc>
Proc AsProc(void* symbol) {
  // bit_cast needs equal sizes; a null symbol stays a null function pointer.
  static_assert(sizeof(Proc) == sizeof(void*));
  return std::bit_cast<Proc>(symbol);
}
}  // namespace

std::string ModuleName() { return g_testModule.empty() ? std::string(TIDEWELL_INET_MODULE) : g_testModule; }

void SetModuleForTesting(const std::string& path) { g_testModule = path; }

TInternetLibrary::TInternetLibrary() {
  const std::string name = ModuleName();
  // RTLD_NOW makes unresolved functions fail the load here, not at a later call.
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TInternetLibrary::~TInternetLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* TInternetLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

InternetGetConnectedStateProc TInternetLibrary::GetConnectedState() const {
  return AsProc<InternetGetConnectedStateProc>(Symbol("InternetGetConnectedState"));
}

InternetDialProc TInternetLibrary::Dial() const { return AsProc<InternetDialProc>(Symbol("InternetDial")); }

InternetHangUpProc TInternetLibrary::HangUp() const { return AsProc<InternetHangUpProc>(Symbol("InternetHangUp")); }

bool LibraryOffersAllFunctions() {
  TInternetLibrary library;
  return library.Loaded() && library.GetConnectedState() && library.Dial() && library.HangUp();
}

std::string DialingUnavailable(uint32_t flags) {
  // Tested first, so 0x302, with both dialer flags set, reports the missing nmcli; plain 0x2
  // yields "".
  if (flags & INET_DIALER_NOT_INSTALLED) return "NetworkManager's nmcli is not installed";
  if (flags & INET_DIALER_NOT_ANSWERING) return "NetworkManager does not answer";
  return "";
}

}  // namespace platform::inet
