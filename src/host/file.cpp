#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    lengthAtOpen_ = other.lengthAtOpen_;
    other.fd_ = -1;
  }
  return *this;
}

int File::open(const std::string& hostPath, OpenMode mode) {
  close();
  if (hostPath.empty()) return code::badFileName;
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
    int c = failureCodeFor(err, err == ENOENT && parentMissing(hostPath));
    if (!isPassedOver(c)) raiseFailure(c);
    return c;
  }
  // A directory opens for reading, yet is no file to read.
  if (mode == OpenMode::read) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return code::accessError;
    }
    lengthAtOpen_ = st.st_size;
  }
  fd_ = fd;
  return 0;
}

int File::openUnnamed(const std::string& hostDir) {
  close();
  int fd;
  do {
    fd = ::open(hostDir.empty() ? "." : hostDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return -1;
    std::string probe = hostDir.empty() ? "x" : hostDir + "/x";
    int c = failureCodeFor(err, err == ENOENT && parentMissing(probe));
    if (!isPassedOver(c)) raiseFailure(c);
    return c;
  }
  fd_ = fd;
  return 0;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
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

void File::sync() {
  requireOpen();
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) raiseFromErrno(errno);
}

bool LineReader::fill() {
  if (eof_) return false;
  char chunk[16384];
  std::size_t got = file_.readSomeAt(offset_, chunk, sizeof chunk);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(chunk, got);
  offset_ += static_cast<int64_t>(got);
  return true;
}

bool LineReader::next(std::string& line) {
  for (;;) {
    auto lf = buffer_.find('\n', pos_);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      line.assign(buffer_, pos_, end - pos_);
      pos_ = lf + 1;
      return true;
    }
    if (!fill()) {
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
