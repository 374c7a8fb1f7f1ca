// The free message numbers of a directory the export writes into.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host

/// The lowest free message numbers of a directory, from 2 up (1.msg is a
/// tosser's high-water mark), as the directory's listing shows them.
class MessageNumbers {
 public:
  MessageNumbers(host::FileSystem& fs, std::string directory) : fs_(fs), directory_(std::move(directory)) {}
  /// The path of the lowest free number from the last one handed out up;
  /// false when every number up to 32767 is taken.
  bool nextFree(std::string& path);
  /// The paths the next `count` messages get (fewer where the numbers run
  /// out), from the last one handed out up, as nextFree would hand them
  /// out if nothing else took a name meanwhile.
  std::vector<std::string> ahead(std::size_t count);

 private:
  host::FileSystem& fs_;
  std::string directory_;
  int16_t number_ = 2;
};

}  // namespace truvel
