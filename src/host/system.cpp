#include "host/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace truvel::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

UniqueFd openAt(int dirFd, const std::string& path, int flags, unsigned mode) {
  return UniqueFd(retryInterrupted([&] { return ::openat(dirFd, path.c_str(), flags, static_cast<mode_t>(mode)); }));
}

UniqueFd openPath(const std::string& path, int flags, unsigned mode) { return openAt(AT_FDCWD, path, flags, mode); }

namespace {

int errnoOf(int result) { return result == 0 ? 0 : errno; }

}  // namespace

int renameWithoutReplacing(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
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

int ownProcessId() { return static_cast<int>(::getpid()); }

DirectoryStream::DirectoryStream(const std::string& hostDir)
    : dir_(::opendir(hostDir.empty() ? "." : hostDir.c_str())) {}

void DirectoryStream::Closer::operator()(void* dir) const { (void)::closedir(static_cast<DIR*>(dir)); }

int DirectoryStream::descriptor() const { return dir_ ? ::dirfd(static_cast<DIR*>(dir_.get())) : -1; }

bool DirectoryStream::next(Entry& entry) {
  if (!dir_) return false;
  const dirent* e = ::readdir(static_cast<DIR*>(dir_.get()));
  if (e == nullptr) return false;
  entry = Entry{e->d_name, e->d_type};
  return true;
}

}  // namespace truvel::host
