/*
 * Opens, reads, writes and flushes files through owned descriptors, and splits text into lines. An
 * opening first closes what was open and notes the new path, and moves the new descriptor into fd_
 * only after its checks, so one that fails leaves the object closed but still able to name the
 * path. Reads and writes pass through requireOpen, which turns such a closed state into a fatal
 * failure. LineReader keeps an offset of its own and pulls blocks through readSomeAt, so it does
 * not depend on the descriptor's position.
 */
#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/file_system.h"
#include "host/host_error.h"
#include "host/new_files.h"
#include "host/system.h"

namespace truvel::host {

namespace {

// Opens `name` with `flags` (O_CREAT among them), and tells whether this
// call made the file: only a file we made is given the directory's access
// (settleNewFile); one that was there keeps its own. `missingLikely` tries
// the exclusive creation first.
UniqueFd openCreating(int dirFd, const std::string& name, int flags, bool missingLikely, bool& made) {
  // Without O_CREAT a missing file shows as ENOENT; with O_EXCL a success proves that this call
  // made the file. One open with plain O_CREAT could not tell the two apart.
  const int existing = flags & ~(O_CREAT | O_EXCL);
  const int creating = flags | O_EXCL;
  made = false;
  // The caller wants a new file or none, so there is no falling back to one that exists.
  if ((flags & O_EXCL) != 0) {
    UniqueFd fd = openAt(dirFd, name, flags);
    made = fd.valid();
    return fd;
  }
  // With missingLikely, round 0 goes straight to the exclusive creation; if that finds the name
  // taken (EEXIST), round 1 opens the existing file. The rounds are bounded in case the name keeps
  // coming and going.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!missingLikely || attempt > 0) {
      UniqueFd fd = openAt(dirFd, name, existing);
      if (fd.valid() || errno != ENOENT) return fd;
    }
    UniqueFd fd = openAt(dirFd, name, creating);
    if (fd.valid()) {
      made = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
    // Made by another program between the two calls: open that one.
  }
  // The last try does not create, so `made` stays false and errno is that of this opening.
  return openAt(dirFd, name, existing);
}

}  // namespace

FileResult DirectoryHandle::open(const std::string& hostDir) {
  close();
  // An empty name means the current directory: "." is what gets opened, "./" is what messages
  // show.
  const std::string dir = hostDir.empty() ? std::string(".") : hostDir;
  path_ = hostDir.empty() ? std::string("./") : hostDir;
  openErr_ = 0;
  UniqueFd fd = openPath(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) {
    openErr_ = errno;
    // The added "/x" makes the directory itself the parent that is asked about.
    return passedOverOrRaise({openErr_, openErr_ == ENOENT && parentMissing(dir + "/x")}, {"open", path_});
  }
  fd_ = std::move(fd);
  return {};
}

// Both names are looked up from the same descriptor, so the entry stays in this directory even if
// the directory's own path has changed since it was opened.
FileResult DirectoryHandle::rename(const std::string& from, const std::string& to) const {
  if (!fd_.valid()) raiseHostFault(HostFault::notOpen, openErr_, {"open", path_});
  return passedOverOrRaise({renameWithoutReplacing(fd_.get(), from, fd_.get(), to)}, {"rename", joinPath(path_, from)});
}

FileResult DirectoryHandle::remove(const std::string& name) const {
  if (!fd_.valid()) raiseHostFault(HostFault::notOpen, openErr_, {"open", path_});
  return passedOverOrRaise({unlinkAt(fd_.get(), name)}, {"remove", joinPath(path_, name)});
}

// The descriptor stays local until fstat has confirmed the file, so a return of notRegular closes
// it and leaves this object not open.
File::Listed File::openListed(const DirectoryHandle& dir, const std::string& name, OpenMode mode) {
  close();
  path_ = joinPath(dir.path(), name);
  openErr_ = 0;
  if (dir.descriptor() < 0) raiseHostFault(HostFault::notOpen, dir.openError(), {"open", dir.path()});
  const int access = mode == OpenMode::append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
  bool made = false;
  // O_NONBLOCK keeps the opening of a FIFO from waiting for its other end; it has no effect on a
  // regular file's reads.
  UniqueFd fd = mode == OpenMode::append
                    ? openCreating(dir.descriptor(), name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, false, made)
                    : openAt(dir.descriptor(), name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd.valid()) {
    int err = errno;
    if (err == ENOENT) return Listed::gone;
    // A link (ELOOP), a FIFO without a reader (ENXIO), a directory.
    if (err == ELOOP || err == ENXIO || err == EISDIR) return Listed::notRegular;
    raiseFromErrno("open", err);
  }
  struct stat st {};
  // A file with another name elsewhere is written through neither: what is
  // appended would land outside the shared directory.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (mode == OpenMode::append && st.st_nlink > 1))
    return Listed::notRegular;
  // Done after the check, so access is settled only on a regular file that this call made.
  if (made) settleNewFile(fd.get(), dir.descriptor(), "");
  fd_ = std::move(fd);
  lengthAtOpen_ = st.st_size;
  return Listed::opened;
}

// Device and inode together identify a file. Since lstat looks at the link itself, a symbolic link
// to the open file gives false, as does a name that is gone.
bool File::isNamed(const std::string& hostPath) const {
  struct stat open {
  }, named{};
  return fd_.valid() && ::fstat(fd_.get(), &open) == 0 && ::lstat(hostPath.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

FileResult File::open(const std::string& hostPath, OpenMode mode) {
  close();
  path_ = hostPath;
  openErr_ = 0;
  // No system call is made for an empty path; EINVAL is stored and returned directly.
  if (hostPath.empty()) return FileResult{openErr_ = EINVAL};
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read:
      flags |= O_RDONLY;
      break;
    case OpenMode::readWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::createExclusive:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenMode::replace:
      flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
  }
  bool made = false;
  // A replaced file is expected to be missing, so its creation is tried first. If it exists after
  // all, O_TRUNC is still among the flags of the plain opening and empties it.
  UniqueFd fd = (flags & O_CREAT) != 0 ? openCreating(AT_FDCWD, hostPath, flags, mode == OpenMode::replace, made)
                                       : openPath(hostPath, flags);
  if (!fd.valid()) {
    // errno is saved at once, because parentMissing may make calls that change it.
    openErr_ = errno;
    return passedOverOrRaise({openErr_, openErr_ == ENOENT && parentMissing(hostPath)}, {"open", hostPath});
  }
  if (made) settleNewFile(fd.get(), AT_FDCWD, directoryOf(hostPath));
  // A directory opens for reading, yet is no file to read.
  if (mode == OpenMode::read) {
    struct stat st {};
    // The local descriptor closes on this return, so a directory never becomes the open file.
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return FileResult{openErr_ = EISDIR};
    lengthAtOpen_ = st.st_size;
  }
  fd_ = std::move(fd);
  return {};
}

std::optional<FileResult> File::openUnnamed(const std::string& hostDir) {
  close();
  path_ = hostDir.empty() ? std::string("./") : hostDir;
  openErr_ = 0;
  const std::string dir = hostDir.empty() ? std::string(".") : hostDir;
  UniqueFd fd = openPath(dir, O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (!fd.valid()) {
    int err = errno;
    // These say that unnamed files are not supported here, which is no failure of the run:
    // openErr_ stays 0 and the caller gets nothing, to try another way.
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return std::nullopt;
    openErr_ = err;
    std::string probe = hostDir.empty() ? "x" : hostDir + "/x";
    return passedOverOrRaise({err, err == ENOENT && parentMissing(probe)}, {"write a new file in", path_});
  }
  // Its owner and mode are settled before it has a name anyone could open.
  settleNewFile(fd.get(), AT_FDCWD, dir);
  fd_ = std::move(fd);
  return FileResult{};
}

// Each descriptor is released from its File before the batch is closed, so no destructor closes
// the number a second time. Null pointers are skipped.
void File::closeAll(std::span<File* const> files) {
  std::vector<int> fds;
  for (File* f : files)
    if (f && f->fd_.valid()) fds.push_back(f->fd_.release());
  closeDescriptors(std::move(fds));
}

std::size_t batchFileRoom() {
  static const std::size_t room = [] {
    constexpr std::size_t reserve = 64;    // the log, the locks, the board's files, directories
    constexpr std::size_t fallback = 256;  // what any host allows, should the limit not be read
    const std::size_t usable = openFileLimit(fallback);
    // A limit of 1024 gives 960, and the fallback of 256 gives 192. Up to 128 half is taken
    // instead, so 100 gives 50, and a limit of 1 still gives 1.
    return usable > 2 * reserve ? usable - reserve : std::max<std::size_t>(usable / 2, 1);
  }();
  return room;
}

// An empty path_ means nothing was tried by a path, so there is no opening to name in the failure.
void File::requireOpen() const {
  if (fd_.valid()) return;
  if (path_.empty()) raiseHostFault(HostFault::notOpen);
  raiseHostFault(HostFault::notOpen, openErr_, {"open", path_});
}

void File::raiseFromErrno(const char* verb, int err) const {
  raiseHostFault(HostFault::callFailed, err, {verb, path_});
}

// Asked of the system on each call, so growth since the opening shows here but not in
// lengthAtOpen.
int64_t File::length() const {
  requireOpen();
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) raiseFromErrno("read", errno);
  return st.st_size;
}

std::string File::readSome(int64_t offset, int64_t n) const {
  // A negative n counts as 0. The full n bytes are allocated before the read, so the caller should
  // keep n within reason.
  std::string bytes(static_cast<std::size_t>(std::max<int64_t>(n, 0)), '\0');
  bytes.resize(readSomeAt(offset, bytes.data(), bytes.size()));
  return bytes;
}

// pread may return less than was asked, so the loop goes on until n bytes or the end. Asking for
// 10 bytes at offset 100 of a 105-byte file gets 5, then 0, and returns 5.
std::size_t File::readSomeAt(int64_t offset, void* buffer, std::size_t n) const {
  requireOpen();
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < n) {
    ssize_t got =
        retryInterrupted([&] { return ::pread(fd_.get(), out + done, n - done, offset + static_cast<int64_t>(done)); });
    if (got < 0) raiseFromErrno("read", errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void File::readAt(int64_t offset, void* buffer, std::size_t n) const {
  // In that same case 5 is not 10, and the failure names byte 110.
  if (readSomeAt(offset, buffer, n) != n)
    raiseHostFault(HostFault::pastEnd, 0,
                   {"read", path_, "it ends before byte " + std::to_string(offset + static_cast<int64_t>(n))});
}

// A failure can leave the first part of the data written. On Linux, pwrite to a file opened with
// O_APPEND ignores the offset, so this suits the other modes.
void File::writeAt(int64_t offset, const void* data, std::size_t n) {
  requireOpen();
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (done < n) {
    ssize_t put =
        retryInterrupted([&] { return ::pwrite(fd_.get(), in + done, n - done, offset + static_cast<int64_t>(done)); });
    if (put < 0) raiseFromErrno("write", errno);
    done += static_cast<std::size_t>(put);
  }
}

// Writes at the descriptor's position, which O_APPEND moves to the current end for each write. A
// failure part-way leaves the earlier bytes in the file; cutBack can take them off again.
void File::append(std::string_view data) {
  requireOpen();
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = retryInterrupted([&] { return ::write(fd_.get(), data.data() + done, data.size() - done); });
    if (put < 0) raiseFromErrno("write", errno);
    done += static_cast<std::size_t>(put);
  }
}

// ftruncate also lengthens: a length beyond the end adds zero bytes.
void File::truncate(int64_t length) {
  requireOpen();
  if (retryInterrupted([&] { return ::ftruncate(fd_.get(), length); }) != 0) raiseFromErrno("cut back", errno);
}

void File::cutBack(int64_t length) noexcept {
  try {
    truncate(length);
  } catch (...) {  // truncate throws only the run's failure
  }
}

namespace {

// A flush that fails leaves no promise about what reached the disk: it is
// reported as a device I/O error whatever errno says.
void flushOrRaise(int (*call)(int), int fd, const std::string& path) {
#ifdef TRUVEL_NO_FLUSH
  (void)call;
  (void)fd;
  (void)path;
#else
  // The directory and file-system flushes come here without a check of their own, so a descriptor
  // that is not open is caught here.
  if (fd < 0) raiseHostFault(HostFault::notOpen, 0, {"open", path});
  if (const int err = call(fd); err != 0) raiseHostFault(HostFault::flushFailed, err, {"flush to disk", path});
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
  // Checked first, so that the failure carries the errno of the opening, which flushOrRaise does
  // not know.
  requireOpen();
  flushOrRaise(syncData, fd_.get(), path_);
}

void DirectoryHandle::flush() const { flushOrRaise(syncAll, fd_.get(), path_); }

void flushFileSystem(int fd, const std::string& path) { flushOrRaise(syncFileSystem, fd, path); }

bool LineReader::fill() {
  // The end is remembered: bytes added to the file after it was reached are not read by this
  // reader.
  if (eof_) return false;
  char chunk[16384];
  std::size_t got = file_.readSomeAt(offset_, chunk, sizeof chunk);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  // The lines already given out are dropped before the next block is added, so the buffer holds an
  // unfinished line and one block. searched_ counts from pos_ and so stays right when pos_ goes
  // back to 0.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(chunk, got);
  offset_ += static_cast<int64_t>(got);
  return true;
}

// The text "ab\r\ncd" gives "ab", then "cd", then false. `line` is left as it was when false is
// returned.
bool LineReader::next(std::string& line) {
  for (;;) {
    // Only the bytes not searched yet are looked at, so a long line costs
    // linear time however many blocks it spans.
    auto lf = buffer_.find('\n', pos_ + searched_);
    if (lf != std::string::npos) {
      searched_ = 0;
      std::size_t end = lf;
      // The test against pos_ keeps an empty line from looking at a byte before its own start.
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      line.assign(buffer_, pos_, end - pos_);
      pos_ = lf + 1;
      return true;
    }
    searched_ = buffer_.size() - pos_;
    if (!fill()) {
      searched_ = 0;
      // Nothing is left after a final LF, so "a\n" is one line and not two. Otherwise the rest is
      // the last line, and a CR at its end is dropped too.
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
