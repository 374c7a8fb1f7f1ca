#include "host/run_lock_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/system.h"

namespace truvel::host {

RunLockState probeRunLock(const std::string& hostPath, std::string& reason) {
  UniqueFd fd = openPath(hostPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return RunLockState::absent;
    reason = std::strerror(errno);
    return RunLockState::cannotOpen;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return RunLockState::cannotOpen;
  }
  // A shared lock conflicts only with the exclusive one a run holds; it
  // goes with the descriptor.
  if (retryInterrupted([&] { return ::flock(fd.get(), LOCK_SH | LOCK_NB); }) == 0) return RunLockState::free;
  if (errno == EWOULDBLOCK) return RunLockState::held;
  reason = std::strerror(errno);
  return RunLockState::cannotOpen;
}

}  // namespace truvel::host
