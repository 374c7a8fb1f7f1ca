#include "host/new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace truvel::host {

NewFileAccess newFileAccess(const NewFileFacts& facts) {
  NewFileAccess access;
  if ((facts.directoryMode & S_ISGID) != 0) {
    const unsigned shared = (facts.madeMode & ~070U) | ((facts.madeMode >> 3) & 070U);
    if (shared != facts.madeMode) access.mode = shared;
  }
  if (facts.processUser == 0 && facts.directoryOwner != 0)
    access.owner = NewFileAccess::Owner{facts.directoryOwner, facts.directoryGroup};
  return access;
}

std::string directoryOf(const std::string& hostPath) {
  const auto slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

namespace {

// The umask, read once: asking is setting it, and it never changes in a run.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    (void)::umask(m);
    return m;
  }();
  return mask;
}

// Asked once, as the umask: an export makes a file a message.
unsigned processUser() {
  static const unsigned user = ::geteuid();
  return user;
}

// A run makes many files in few directories (an export, one a message):
// each directory named by path is looked at once.
bool directoryFacts(int dirFd, const std::string& dirPath, struct stat& st) {
  if (dirFd != AT_FDCWD) return ::fstat(dirFd, &st) == 0;
  static std::string lastPath;
  static struct stat last {};
  const std::string path = dirPath.empty() ? std::string(".") : dirPath;
  if (path != lastPath) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    last = now;
    lastPath = path;
  }
  st = last;
  return true;
}

}  // namespace

void settleNewFile(int fd, int dirFd, const std::string& dirPath, unsigned askedMode) {
  struct stat dir {};
  if (fd < 0 || !directoryFacts(dirFd, dirPath, dir)) return;
  const NewFileAccess access =
      newFileAccess({dir.st_mode, dir.st_uid, dir.st_gid, processUser(), askedMode & ~processUmask() & 07777U});
  // The owner first: giving a file away may clear mode bits.
  if (access.owner) (void)::fchown(fd, access.owner->user, access.owner->group);
  if (access.mode) (void)::fchmod(fd, static_cast<mode_t>(*access.mode));
}

}  // namespace truvel::host
