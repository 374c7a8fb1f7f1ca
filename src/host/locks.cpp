#include "host/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/file.h"
#include "host/new_files.h"
#include "host/system.h"

namespace truvel::host {

namespace {

// A descriptor this process was started with that is open on the lock
// file: the mail-cycle script holds the lock around the whole cycle and
// hands it down, and the lock it holds is ours then. -1 when there is none.
int inheritedDescriptor(const std::string& hostPath) {
  struct stat lockFile {};
  if (::stat(hostPath.c_str(), &lockFile) != 0) return -1;
  DirectoryStream fds("/proc/self/fd");
  if (!fds.isOpen()) return -1;
  const int own = fds.descriptor();
  DirectoryStream::Entry e{};
  while (fds.next(e)) {
    char* end = nullptr;
    long fd = std::strtol(e.name, &end, 10);
    if (end == e.name || *end != '\0' || fd <= 2 || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == lockFile.st_dev && st.st_ino == lockFile.st_ino)
      return static_cast<int>(fd);
  }
  return -1;
}

}  // namespace

namespace {

constexpr int lockOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t boardMode = 0660;

UniqueFd openRetrying(const std::string& hostPath, int flags) { return openPath(hostPath, flags, boardMode); }

// A new lock file is for the board's users: its group is the board
// directory's (a setgid directory gives it; otherwise it is set when we
// may), and others get no access, since whoever can open it can hold it and
// stop all mail. The umask would take the group's write permission away.
// An existing one keeps its mode: taking access away could lock a user out.
void giveBoardAccess(int fd, const std::string& hostPath) {
  const std::string dir = directoryOf(hostPath);
  settleNewFile(fd, AT_FDCWD, dir, boardMode);
  (void)::fchmod(fd, boardMode);
  struct stat own {
  }, board{};
  if (::fstat(fd, &own) == 0 && ::stat(dir.c_str(), &board) == 0 && board.st_gid != own.st_gid)
    (void)::fchown(fd, static_cast<uid_t>(-1), board.st_gid);
}

// The lock file open for flock: for writing when allowed, read-only when
// not; none with errno set when it cannot be opened at all.
UniqueFd openLockFile(const std::string& hostPath) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd = openRetrying(hostPath, O_RDWR | lockOpenFlags);
    if (fd.valid()) return fd;
    if (errno == ENOENT) {
      fd = openRetrying(hostPath, O_RDWR | O_CREAT | O_EXCL | lockOpenFlags);
      if (fd.valid()) {
        giveBoardAccess(fd.get(), hostPath);
        return fd;
      }
      if (errno == EEXIST) continue;  // another run made it meanwhile
      return {};
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS && errno != EISDIR) return {};
    return openRetrying(hostPath, O_RDONLY | lockOpenFlags);
  }
  return {};
}

}  // namespace

RunLock::Result RunLock::acquire(const std::string& hostPath, double waitSeconds) {
  if (fd_ < 0) {
    // The same open file as the lock already held: taking it again succeeds.
    int inherited = inheritedDescriptor(hostPath);
    if (inherited >= 0 && ::flock(inherited, LOCK_EX | LOCK_NB) == 0) {
      fd_ = inherited;
      return {};
    }
    owned_ = openLockFile(hostPath);
    if (!owned_.valid()) return {Outcome::cannotOpen, std::strerror(errno)};
    fd_ = owned_.get();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) raiseHostFault(HostFault::callFailed, errno);
    if (std::chrono::steady_clock::now() >= deadline) return {Outcome::heldByAnother, {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void RecordLock::lock(const File& file) {
  release();
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  int fd = file.descriptor();
  if (fd < 0) raiseHostFault(HostFault::notOpen);
  if (retryInterrupted([&] { return ::fcntl(fd, F_SETLKW, &whole); }) != 0) {
    // A file system without record locks cannot share the board safely
    // with any other writer; that is no reason to stop the run.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return;
    raiseHostFault(HostFault::callFailed, errno);
  }
  fd_ = fd;
}

void RecordLock::release() {
  if (fd_ < 0) return;
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(fd_, F_SETLK, &whole);
  fd_ = -1;
}

}  // namespace truvel::host
