#include "support/PrivateShm.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ChildProcess.h"
#include "support/Process.h"

namespace tidewell_test {

bool PrivateShm(std::string& error) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    error = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  const auto put = [&](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!ok) error = std::string(file) + ": " + std::strerror(errno);
    return ok;
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    error = std::string("mount: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool OwnNamedObjects(bool& privateShm, std::string& error) {
  std::string why = "TIDEWELL_NO_PRIVATE_SHM is set";
  privateShm = !std::getenv("TIDEWELL_NO_PRIVATE_SHM") && PrivateShm(why);
  if (privateShm) return true;
  // The peer tool looks at the guard without claiming it.
  ChildProcess check(ToolPath("tidewell-peer"), {"--check-free"});
  int code = -1;
  if (check.Started() && check.Wait(30000, &code) && code == 0) {
    std::fprintf(stderr, "no /dev/shm of our own (%s): the machine's is used\n", why.c_str());
    return true;
  }
  error = "no /dev/shm of our own (" + why + "), and the machine's is not free: " +
          (code == 3 ? "a copy of Tidewell runs here; stop it, or run where a user namespace can be made"
                     : "the single-instance guard cannot be looked at");
  return false;
}

}  // namespace tidewell_test
