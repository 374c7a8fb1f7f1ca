#include "host/locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/file.h"
#include "host/new_files.h"
#include "host/system.h"
#include "text/numbers.h"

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
    if (const int err = errno; err != EWOULDBLOCK && err != EINTR)
      raiseHostFault(HostFault::callFailed, err, {"lock", hostPath});
    if (std::chrono::steady_clock::now() >= deadline) return {Outcome::heldByAnother, {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int recordLockWait() {
  constexpr int defaultWait = 60;
  const char* value = std::getenv("TRUVEL_BOARD_LOCK_WAIT");
  if (value == nullptr || *value == '\0') return defaultWait;
  const double seconds = roundHalfEven(numericValue(value));
  if (!(seconds >= 1.0)) return 1;
  return seconds < static_cast<double>(INT_MAX) ? static_cast<int>(seconds) : INT_MAX;
}

namespace {

// The signal that ends a wait for a record lock. Its handler does nothing
// and is installed without SA_RESTART, so that F_SETLKW returns EINTR.
constexpr int wakeSignal = SIGALRM;

void onWake(int /*signal*/) {}

// Sends this thread wakeSignal once the wait is over, and again every few
// milliseconds after that: a signal that came just before F_SETLKW began
// to sleep would otherwise leave it sleeping. The signal is let through for
// the timer's lifetime.
class WakeTimer {
 public:
  explicit WakeTimer(int seconds) {
    static const int uncaught = [] {
      struct sigaction action {};
      action.sa_handler = onWake;
      sigemptyset(&action.sa_mask);
      return ::sigaction(wakeSignal, &action, nullptr) == 0 ? 0 : errno;
    }();
    if (uncaught != 0) raiseHostFault(HostFault::callFailed, uncaught);
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal);
    (void)::pthread_sigmask(SIG_UNBLOCK, &wake, &saved_);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = wakeSignal;
    event._sigev_un._tid = ::gettid();
    struct itimerspec when {};
    when.it_value.tv_sec = seconds;
    when.it_interval.tv_nsec = 10'000'000;
    const bool made = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    if (made && ::timer_settime(timer_, 0, &when, nullptr) == 0) return;
    // Without the timer the wait would have no end.
    const int err = errno;
    if (made) (void)::timer_delete(timer_);
    (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    raiseHostFault(HostFault::callFailed, err);
  }
  ~WakeTimer() {
    (void)::timer_delete(timer_);
    (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;

 private:
  timer_t timer_{};
  sigset_t saved_{};
};

struct flock wholeFile(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  return whole;
}

}  // namespace

RecordLock::RecordLock(const File& file, int waitSeconds) {
  const int fd = file.descriptor();
  file.requireOpen();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(waitSeconds, 1));
  int err = 0;
  {
    const WakeTimer timer(std::max(waitSeconds, 1));
    struct flock whole = wholeFile(F_WRLCK);
    // Another signal may end the wait early too: only the deadline ends it.
    while (::fcntl(fd, F_SETLKW, &whole) != 0) {
      err = errno;
      if (err != EINTR || std::chrono::steady_clock::now() >= deadline) break;
      err = 0;
    }
  }
  int result = err == 0 ? 0 : -1;
  errno = err;
  if (err == EINTR) {
    // Given up at the very end perhaps: one more try, then who holds it.
    struct flock whole = wholeFile(F_WRLCK);
    result = retryInterrupted([&] { return ::fcntl(fd, F_SETLK, &whole); });
    if (result != 0 && (errno == EAGAIN || errno == EACCES)) {
      holder_ = static_cast<int>(std::max(recordLockHolderOf(fd), 0L));
      outcome_ = Outcome::heldTooLong;
      return;
    }
  }
  if (result != 0) {
    // A file system without record locks cannot share the board safely
    // with any other writer; that is no reason to stop the run.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return;
    const int failed = errno;
    raiseHostFault(HostFault::callFailed, failed, {"lock", file.path()});
  }
  fd_ = fd;
  outcome_ = Outcome::taken;
}

long recordLockHolderOf(int fd) {
  struct flock asked = wholeFile(F_WRLCK);
  if (retryInterrupted([&] { return ::fcntl(fd, F_GETLK, &asked); }) != 0) return -1;
  return asked.l_type == F_UNLCK ? 0 : static_cast<long>(asked.l_pid);
}

RecordLock::~RecordLock() {
  if (fd_ < 0) return;
  struct flock whole = wholeFile(F_UNLCK);
  (void)::fcntl(fd_, F_SETLK, &whole);
}

}  // namespace truvel::host
