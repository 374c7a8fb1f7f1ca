#include "host/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/host_error.h"

namespace truvel::host {

namespace {

bool parentMissing(const std::string& hostPath) {
  auto slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return false;
  std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

[[noreturn]] void raiseFromErrno(int err) { raiseFailure(failureCodeFor(err)); }

}  // namespace

FileResult DirectoryHandle::open(const std::string& hostDir) {
  close();
  const std::string dir = hostDir.empty() ? std::string(".") : hostDir;
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    return passedOverOrThrow(failureCodeFor(err, err == ENOENT && parentMissing(dir + "/x")));
  }
  fd_ = fd;
  return {};
}

void DirectoryHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileResult DirectoryHandle::rename(const std::string& from, const std::string& to) const {
  if (fd_ < 0) raiseFailure(code::fileNotOpen);
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot refuse to replace; a hard link can.
    if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return passedOverOrThrow(failureCodeFor(errno));
    ::unlinkat(fd_, from.c_str(), 0);
    return {};
  }
  return passedOverOrThrow(failureCodeFor(err));
}

FileResult DirectoryHandle::remove(const std::string& name) const {
  if (fd_ < 0) raiseFailure(code::fileNotOpen);
  if (::unlinkat(fd_, name.c_str(), 0) == 0) return {};
  return passedOverOrThrow(failureCodeFor(errno));
}

File::Listed File::openListed(const DirectoryHandle& dir, const std::string& name, OpenMode mode) {
  close();
  if (dir.descriptor() < 0) raiseFailure(code::fileNotOpen);
  const int access = mode == OpenMode::append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
  int fd;
  do {
    fd = ::openat(dir.descriptor(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return Listed::gone;
    // A link (ELOOP), a FIFO without a reader (ENXIO), a directory.
    if (err == ELOOP || err == ENXIO || err == EISDIR) return Listed::notRegular;
    raiseFailure(failureCodeFor(err));
  }
  struct stat st {};
  // A file with another name elsewhere is written through neither: what is
  // appended would land outside the shared directory.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (mode == OpenMode::append && st.st_nlink > 1)) {
    ::close(fd);
    return Listed::notRegular;
  }
  fd_ = fd;
  lengthAtOpen_ = st.st_size;
  return Listed::opened;
}

bool File::isNamed(const std::string& hostPath) const {
  struct stat open {}, named {};
  return fd_ >= 0 && ::fstat(fd_, &open) == 0 && ::lstat(hostPath.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    lengthAtOpen_ = other.lengthAtOpen_;
    other.fd_ = -1;
  }
  return *this;
}

FileResult File::open(const std::string& hostPath, OpenMode mode) {
  close();
  if (hostPath.empty()) return FileResult{code::badFileName};
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY; break;
    case OpenMode::readWrite: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::createExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::replace: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
  }
  int fd;
  do {
    fd = ::open(hostPath.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    return passedOverOrThrow(failureCodeFor(err, err == ENOENT && parentMissing(hostPath)));
  }
  // A directory opens for reading, yet is no file to read.
  if (mode == OpenMode::read) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return FileResult{code::accessError};
    }
    lengthAtOpen_ = st.st_size;
  }
  fd_ = fd;
  return {};
}

FileResult File::openUnnamed(const std::string& hostDir) {
  close();
  int fd;
  do {
    fd = ::open(hostDir.empty() ? "." : hostDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return FileResult{FileResult::unsupported};
    std::string probe = hostDir.empty() ? "x" : hostDir + "/x";
    return passedOverOrThrow(failureCodeFor(err, err == ENOENT && parentMissing(probe)));
  }
  fd_ = fd;
  return {};
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void File::closeAll(std::span<File* const> files) {
  std::vector<int> fds;
  for (File* f : files) {
    if (f && f->fd_ >= 0) fds.push_back(f->fd_);
    if (f) f->fd_ = -1;
  }
  std::sort(fds.begin(), fds.end());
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

std::size_t batchFileRoom() {
  static const std::size_t room = [] {
    constexpr rlim_t reserve = 64;  // the log, the locks, the board's files, directories
    constexpr rlim_t fallback = 256;  // what any host allows, should the limit not be read
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = fallback;
    if (limit.rlim_cur < limit.rlim_max) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20);
    return static_cast<std::size_t>(usable > 2 * reserve ? usable - reserve : std::max<rlim_t>(usable / 2, 1));
  }();
  return room;
}

void File::requireOpen() const {
  if (fd_ < 0) raiseFailure(code::fileNotOpen);
}

int64_t File::length() const {
  requireOpen();
  struct stat st;
  if (::fstat(fd_, &st) != 0) raiseFromErrno(errno);
  return st.st_size;
}

std::size_t File::readSomeAt(int64_t offset, void* buffer, std::size_t n) const {
  requireOpen();
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      raiseFromErrno(errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void File::readAt(int64_t offset, void* buffer, std::size_t n) const {
  if (readSomeAt(offset, buffer, n) != n) raiseFailure(code::pastEnd);
}

void File::writeAt(int64_t offset, const void* data, std::size_t n) {
  requireOpen();
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (done < n) {
    ssize_t put = ::pwrite(fd_, in + done, n - done, offset + static_cast<int64_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      raiseFromErrno(errno);
    }
    done += static_cast<std::size_t>(put);
  }
}

void File::append(std::string_view data) {
  requireOpen();
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd_, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      raiseFromErrno(errno);
    }
    done += static_cast<std::size_t>(put);
  }
}

void File::truncate(int64_t length) {
  requireOpen();
  int r;
  do {
    r = ::ftruncate(fd_, length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) raiseFromErrno(errno);
}

void File::cutBack(int64_t length) noexcept {
  try {
    truncate(length);
  } catch (const Failure&) {
  }
}

namespace {

// A flush that fails leaves no promise about what reached the disk: it is
// reported as a device I/O error whatever errno says.
void flushOrRaise(int (*call)(int), int fd) {
#ifdef TRUVEL_NO_FLUSH
  (void)call;
  (void)fd;
#else
  if (fd < 0) raiseFailure(code::fileNotOpen);
  int r;
  do {
    r = call(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) raiseFailure(code::other);
#endif
}

}  // namespace

bool flushesEnabled() {
#ifdef TRUVEL_NO_FLUSH
  return false;
#else
  return true;
#endif
}

void File::flush() const {
  requireOpen();
  flushOrRaise(::fdatasync, fd_);
}

void DirectoryHandle::flush() const { flushOrRaise(::fsync, fd_); }

void flushFileSystem(int fd) { flushOrRaise(::syncfs, fd); }

bool LineReader::fill() {
  if (eof_) return false;
  char chunk[16384];
  std::size_t got = file_.readSomeAt(offset_, chunk, sizeof chunk);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(chunk, got);
  offset_ += static_cast<int64_t>(got);
  return true;
}

bool LineReader::next(std::string& line) {
  for (;;) {
    // Only the bytes not searched yet are looked at, so a long line costs
    // linear time however many blocks it spans.
    auto lf = buffer_.find('\n', pos_ + searched_);
    if (lf != std::string::npos) {
      searched_ = 0;
      std::size_t end = lf;
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      line.assign(buffer_, pos_, end - pos_);
      pos_ = lf + 1;
      return true;
    }
    searched_ = buffer_.size() - pos_;
    if (!fill()) {
      searched_ = 0;
      if (pos_ >= buffer_.size()) return false;
      std::size_t end = buffer_.size();
      if (buffer_[end - 1] == '\r') --end;
      line.assign(buffer_, pos_, end - pos_);
      pos_ = buffer_.size();
      return true;
    }
  }
}

}  // namespace truvel::host
