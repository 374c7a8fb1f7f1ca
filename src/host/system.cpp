/*
 * Wraps Linux calls on files, directories and descriptors so that callers get a checked result.
 * Opening gives a UniqueFd, empty on failure with errno left for the caller; renaming, linking,
 * removing and flushing give 0 or the errno. Opening and flushing go through retryInterrupted.
 * DirectoryStream hands out its descriptor, so that entries can be acted on relative to the
 * directory already open.
 */
#include "host/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace truvel::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // Not retried after EINTR: Linux has already freed the number, and a second close could hit a
  // descriptor opened since.
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

UniqueFd openAt(int dirFd, const std::string& path, int flags, unsigned mode) {
  return UniqueFd(retryInterrupted([&] { return ::openat(dirFd, path.c_str(), flags, mode); }));
}

UniqueFd openPath(const std::string& path, int flags, unsigned mode) { return openAt(AT_FDCWD, path, flags, mode); }

namespace {

// For calls that return 0 or -1; it must get the result before another call can change errno.
int errnoOf(int result) { return result == 0 ? 0 : errno; }

}  // namespace

int renameWithoutReplacing(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These two mean that the flag or the call is not supported; another error, such as EEXIST, is
  // the final answer.
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system cannot refuse to replace; a hard link can.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
  (void)::unlinkat(fromDir, from.c_str(), 0);
  return 0;
}

int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to, int flags) {
  return errnoOf(::linkat(fromDir, from.c_str(), toDir, to.c_str(), flags));
}

int unlinkAt(int dirFd, const std::string& name) { return errnoOf(::unlinkat(dirFd, name.c_str(), 0)); }

int unlinkPath(const std::string& path) { return unlinkAt(AT_FDCWD, path); }

bool parentMissing(const std::string& hostPath) {
  const auto slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  struct stat st {};
  // stat follows links, so a link to a directory passes; a failure for another reason, such as
  // refused access, also counts as missing.
  return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

int syncData(int fd) {
  return errnoOf(retryInterrupted([fd] { return ::fdatasync(fd); }));
}
int syncAll(int fd) {
  return errnoOf(retryInterrupted([fd] { return ::fsync(fd); }));
}
int syncFileSystem(int fd) {
  return errnoOf(retryInterrupted([fd] { return ::syncfs(fd); }));
}

int ownProcessId() { return ::getpid(); }

DirectoryStream::DirectoryStream(const std::string& hostDir)
    : dir_(::opendir(hostDir.empty() ? "." : hostDir.c_str())) {}

void DirectoryStream::Closer::operator()(void* dir) const { (void)::closedir(static_cast<DIR*>(dir)); }

int DirectoryStream::descriptor() const { return dir_ ? ::dirfd(static_cast<DIR*>(dir_.get())) : -1; }

bool DirectoryStream::next(Entry& entry) {
  if (!dir_) return false;
  const dirent* e = ::readdir(static_cast<DIR*>(dir_.get()));
  if (e == nullptr) return false;
  // The name points into the stream's own storage and holds only until the next call or the
  // stream's end.
  entry = Entry{e->d_name, e->d_type};
  return true;
}

void closeDescriptors(std::vector<int> fds) {
  std::sort(fds.begin(), fds.end());
  // A duplicate would be closed twice. {7, 3, 4, 4} becomes {3, 4, 7}: one close_range for 3 to 4,
  // then a close for 7.
  fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
  // Each run of consecutive numbers goes in one call, so a range never
  // holds a descriptor that is not one of these.
  for (std::size_t first = 0, last = 0; first < fds.size(); first = last + 1) {
    last = first;
    while (last + 1 < fds.size() && fds[last + 1] == fds[last] + 1) ++last;
    // An old kernel or a filter may refuse the call: then one at a time.
    if (last > first && ::close_range(static_cast<unsigned>(fds[first]), static_cast<unsigned>(fds[last]), 0) == 0)
      continue;
    for (std::size_t i = first; i <= last; ++i) ::close(fds[i]);
  }
}

std::size_t openFileLimit(std::size_t fallback) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fallback;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // No limit at all reads as a huge number, so the result is capped at 2^20 (1048576).
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20));
}

}  // namespace truvel::host
