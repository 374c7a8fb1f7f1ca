// A file of the host file system, opened for one purpose and closed by its
// destructor. Opening gives a passed-over failure back as a result, so
// that the caller can go on; every read or write on a file that did not
// open raises code 52, as the failure policy expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/system.h"

namespace truvel::host {

enum class OpenMode {
  read,             // existing file, read only
  readWrite,        // byte or record file, created empty when missing
  append,           // text file for appending, created when missing
  createExclusive,  // new file; fails with code 58 when the name is taken
  replace           // emptied or created; never follows a symbolic link
};

// A directory held open, so that the files of its listing are opened and
// renamed by the names the listing gave, never by a path made again.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;

  /// Done, or the passed-over failure of opening it; others are thrown.
  FileResult open(const std::string& hostDir);
  int descriptor() const { return fd_.get(); }
  void close() { fd_.reset(); }
  /// The directory as it was opened (for the sysop's lines), and the
  /// errno of an opening that failed.
  const std::string& path() const { return path_; }
  int openError() const { return openErr_; }

  /// Renames an entry within the directory, never replacing one: done,
  /// 58 when the new name is taken, 53 when the old one is gone, 75 when
  /// the directory does not let it; other failures are thrown.
  FileResult rename(const std::string& from, const std::string& to) const;
  /// Removes an entry: done, 53 gone, 75 not allowed; others are thrown.
  FileResult remove(const std::string& name) const;
  /// Puts the directory's entries (names made, renamed or removed) on
  /// stable storage; a failure is fatal, code 57.
  void flush() const;

 private:
  UniqueFd fd_;
  std::string path_;
  int openErr_ = 0;
};

/// Puts everything written to the file system that holds the open
/// descriptor on stable storage (syncfs), other programs' data as well;
/// a failure is fatal, code 57.
void flushFileSystem(int fd, const std::string& path);

/// False when the build leaves out every flush (a benchmark-only build).
bool flushesEnabled();

/// How many files a batch may hold open at once: the soft limit on open
/// files (first raised to the hard limit where the host allows it) less a
/// reserve for the run's other files; at least 1. Worked out on first use.
std::size_t batchFileRoom();

class File {
 public:
  File() = default;

  /// Done, or the passed-over failure of the opening (the file is then not
  /// open); other failures are thrown.
  FileResult open(const std::string& hostPath, OpenMode mode);
  /// A new file without a name in a directory, given one later by
  /// FileSystem::publish: done, a passed-over failure, or
  /// nothing when the file system has no unnamed files.
  [[nodiscard]] std::optional<FileResult> openUnnamed(const std::string& hostDir);
  /// What opening a listed name came to.
  enum class Listed { opened, gone, notRegular };
  /// Opens a file of a directory another program shares, by its name there,
  /// for reading (or, with OpenMode::append, for appending, created when
  /// missing), without following a link and without blocking, and confirms
  /// by fstat that it is a regular file (for appending, one of a single
  /// name) before anything is read or written. Not opened when gone or not
  /// such a file; other failures are thrown.
  Listed openListed(const DirectoryHandle& dir, const std::string& name, OpenMode mode = OpenMode::read);
  /// True when the open file is the one that `hostPath` names now (a link
  /// not followed).
  bool isNamed(const std::string& hostPath) const;
  bool isOpen() const { return fd_.valid(); }
  int descriptor() const { return fd_.get(); }
  /// The path it was opened (or tried) by, for the sysop's lines.
  const std::string& path() const { return path_; }
  // The length when the file was opened for reading.
  int64_t lengthAtOpen() const { return lengthAtOpen_; }
  void close() { fd_.reset(); }
  /// Closes every open file of `files` (closed ones are passed over), a
  /// call for each run of consecutive descriptor numbers among them, so
  /// that no other descriptor is touched. Never fails.
  static void closeAll(std::span<File* const> files);

  int64_t length() const;
  // Reads exactly n bytes at offset; fewer bytes in the file is code 62.
  void readAt(int64_t offset, void* buffer, std::size_t n) const;
  // Reads up to n bytes at offset and returns how many were there.
  std::size_t readSomeAt(int64_t offset, void* buffer, std::size_t n) const;
  // The bytes at offset, up to n of them: fewer where the file ends.
  std::string readSome(int64_t offset, int64_t n) const;
  void writeAt(int64_t offset, const void* data, std::size_t n);
  void append(std::string_view data);
  // Cuts the file back to `length` bytes.
  void truncate(int64_t length);
  /// The same after a write that failed part-way: the failure of the write
  /// is the one the run reports, so a failing cut is not reported over it.
  void cutBack(int64_t length) noexcept;
  /// Puts the file's data (and the length that reaches it) on stable
  /// storage; a failure is fatal, code 57, since nothing may be given up
  /// on the strength of a write that did not reach the disk.
  void flush() const;
  /// Returns when the file is open; otherwise throws the fatal code 52,
  /// naming the opening that failed and why.
  void requireOpen() const;

 private:
  [[noreturn]] void raiseFromErrno(const char* verb, int err) const;
  UniqueFd fd_;
  int64_t lengthAtOpen_ = 0;
  // What a use of a file that did not open tells: the opening's path and errno.
  std::string path_;
  int openErr_ = 0;
};

// Reads a text file line by line; a line ends in LF, and a CR before the LF
// is not part of the line. A last line without a line end still counts.
class LineReader {
 public:
  explicit LineReader(const File& file) : file_(file) {}
  // False at the end of the file.
  bool next(std::string& line);

 private:
  bool fill();
  const File& file_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t searched_ = 0;  // bytes from pos_ known to hold no LF
  int64_t offset_ = 0;
  bool eof_ = false;
};

}  // namespace truvel::host
