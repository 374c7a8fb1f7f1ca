// A file of the host file system, opened for one purpose and closed by its
// destructor. Opening reports a failure code instead of throwing, so that
// the caller can pass it over; every read or write on a file that did not
// open raises code 52, as the failure policy expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace truvel::host {

enum class OpenMode {
  read,            // existing file, read only
  readWrite,       // byte or record file, created empty when missing
  append,          // text file for appending, created when missing
  createExclusive, // new file; fails with code 58 when the name is taken
  replace          // emptied or created; never follows a symbolic link
};

class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_), lengthAtOpen_(other.lengthAtOpen_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;

  // Returns 0, or the failure code of the opening (the file is then not open).
  // Codes that are not passed over are thrown.
  int open(const std::string& hostPath, OpenMode mode);
  // A new file without a name in a directory, given one later by
  // FileSystem::publish. Returns 0, a failure code, or -1 when the file
  // system has no unnamed files.
  int openUnnamed(const std::string& hostDir);
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The length when the file was opened for reading.
  int64_t lengthAtOpen() const { return lengthAtOpen_; }
  void close();

  int64_t length() const;
  // Reads exactly n bytes at offset; fewer bytes in the file is code 62.
  void readAt(int64_t offset, void* buffer, std::size_t n) const;
  // Reads up to n bytes at offset and returns how many were there.
  std::size_t readSomeAt(int64_t offset, void* buffer, std::size_t n) const;
  void writeAt(int64_t offset, const void* data, std::size_t n);
  void append(std::string_view data);
  // Flushes the file's data to the disk.
  void sync();

 private:
  void requireOpen() const;
  int fd_ = -1;
  int64_t lengthAtOpen_ = 0;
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
  int64_t offset_ = 0;
  bool eof_ = false;
};

}  // namespace truvel::host
