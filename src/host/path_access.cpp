/*
 * Two kinds of question about a path are answered here: pathAccess looks once, with stat and then
 * faccessat, while recordLockHolder and flockHeld poll through askUntil. Their probes return a
 * positive number while a lock is held. Nothing is kept between calls, so an answer may be stale
 * once returned.
 */
#include "host/path_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/locks.h"
#include "host/run_lock_probe.h"
#include "host/system.h"

namespace truvel::host {

namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
constexpr int probeFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Asks `held` until it says no or the time is up; what it said last.
template <typename Held>
auto askUntil(double waitSeconds, Held held) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  for (;;) {
    auto holder = held();
    // Asking comes before the clock check, so a wait of 0 still asks once; -1 ends the loop like
    // 0.
    if (holder <= 0 || std::chrono::steady_clock::now() >= deadline) return holder;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

PathAccess pathAccess(const std::string& hostPath) {
  PathAccess access;
  const std::string path = hostPath.empty() ? "." : hostPath;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Kind stays missing here too, so only err tells EACCES from a path that does not exist.
    if (errno != ENOENT) access.err = errno;
    return access;
  }
  access.kind = S_ISDIR(st.st_mode)   ? PathAccess::Kind::directory
                : S_ISREG(st.st_mode) ? PathAccess::Kind::regularFile
                                      : PathAccess::Kind::other;
  access.size = static_cast<long long>(st.st_size);
  // A directory is read by listing it, which needs search permission too.
  const int readMode = access.kind == PathAccess::Kind::directory ? R_OK | X_OK : R_OK;
  const int writeMode = access.kind == PathAccess::Kind::directory ? W_OK | X_OK : W_OK;
  access.readable = ::faccessat(AT_FDCWD, path.c_str(), readMode, AT_EACCESS) == 0;
  access.writable = ::faccessat(AT_FDCWD, path.c_str(), writeMode, AT_EACCESS) == 0;
  return access;
}

std::string errorText(int err) { return std::strerror(err); }

long recordLockHolder(const std::string& hostPath, double waitSeconds) {
  UniqueFd fd = openPath(hostPath, probeFlags);
  if (!fd.valid()) return -1;
  // Closing fd on return drops this process's own record locks on the file, so hold none when
  // calling.
  return askUntil(waitSeconds, [&] { return recordLockHolderOf(fd.get()); });
}

bool flockHeld(const std::string& hostPath, double waitSeconds) {
  std::string reason;
  return askUntil(waitSeconds, [&] { return probeRunLock(hostPath, reason) == RunLockState::held ? 1 : 0; }) > 0;
}

}  // namespace truvel::host
