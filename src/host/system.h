// The one place where the program asks the kernel for anything on a name or
// a descriptor: opening and closing, renaming, linking and removing, and
// flushing. Everything else in host/ calls these; nothing outside host/
// sees a descriptor's number except as an opaque int it hands back here.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace truvel::host {

/// Runs `call` again for as long as it fails with EINTR and returns what it
/// returned last (a failure leaves errno as the call set it).
template <class Call>
auto retryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

/// Owns one descriptor and closes it on destruction; move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the one held (its failure says nothing the caller could act
  /// on: the data was flushed before, where it mattered) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// openat, retried when interrupted: the descriptor, or none with errno set.
UniqueFd openAt(int dirFd, const std::string& path, int flags, unsigned mode = 0666);
/// The same relative to the current directory.
UniqueFd openPath(const std::string& path, int flags, unsigned mode = 0666);

/// Renames without ever replacing an entry of the new name (renameat2
/// RENAME_NOREPLACE; where the file system cannot refuse to replace, a hard
/// link and the old name's removal). 0 when done, the errno otherwise.
int renameWithoutReplacing(int fromDir, const std::string& from, int toDir, const std::string& to);
/// linkat: 0 when done, the errno otherwise.
int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to, int flags = 0);
/// unlinkat: 0 when done, the errno otherwise.
int unlinkAt(int dirFd, const std::string& name);
/// The same relative to the current directory.
int unlinkPath(const std::string& path);

/// True when the directory that would hold `hostPath` is missing or no
/// directory. A path without a slash is in the current directory, which a
/// process always has (even one removed under it still answers stat).
bool parentMissing(const std::string& hostPath);

/// fdatasync / fsync / syncfs, retried when interrupted: 0 or the errno.
int syncData(int fd);
int syncAll(int fd);
int syncFileSystem(int fd);

/// This process's id.
int ownProcessId();

/// Closes the descriptors, a call for each run of consecutive numbers
/// (close_range), one at a time where the kernel refuses that. Never fails.
void closeDescriptors(std::vector<int> fds);

/// The open-file limit, the soft one raised to the hard one first where it
/// is lower; `fallback` when it cannot be read.
std::size_t openFileLimit(std::size_t fallback);

/// A directory's listing, read entry by entry; closed on destruction.
class DirectoryStream {
 public:
  /// Opens the directory (empty: the current one); when it cannot be,
  /// isOpen() is false and errno tells why.
  explicit DirectoryStream(const std::string& hostDir);
  bool isOpen() const { return dir_ != nullptr; }
  /// The descriptor of the open directory (for *at calls on its entries).
  int descriptor() const;
  struct Entry {
    const char* name;
    unsigned char type;  // DT_* of dirent: DT_UNKNOWN when the file system does not say
  };
  /// The next entry, "." and ".." included; false at the end.
  bool next(Entry& entry);

 private:
  // The DIR of <dirent.h>, which this header keeps out of sight.
  struct Closer {
    void operator()(void* dir) const;
  };
  std::unique_ptr<void, Closer> dir_;
};

}  // namespace truvel::host
