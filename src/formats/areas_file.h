// The areas file: a first line for the system, then one echo area a line,
// "board directory TAG" (blank- or tab-separated; further words ignored),
// CR LF or LF line ends. Lines of fewer than three words, and boards
// outside 1 to 212, are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

namespace host {
class FileSystem;
}

inline constexpr std::size_t areaDirectoryWidth = 42;
inline constexpr std::size_t areaTagWidth = 15;
inline constexpr std::size_t areaTableCapacity = 213;
inline constexpr int16_t highestAreaBoard = 212;

struct AreaEntry {
  std::string directory;  // blank-padded to 42
  std::string tag;        // blank-padded to 15
  int16_t board = 0;
  std::string wholeDirectory;  // as the file gave it, when it was cut to fit; empty otherwise
};

struct AreasFile {
  enum class Outcome { read, missing, bad };
  Outcome outcome = Outcome::read;
  std::vector<AreaEntry> areas;  // in file order
  bool overflowed = false;       // it held more than 213 areas; the rest were left out
};

/// Reads the areas file `name` (matched without regard to case): missing
/// when there is no such file, bad when it holds fewer than 3 bytes. A
/// board number that does not fit 16 bits is the fatal code 6.
AreasFile readAreasFile(host::FileSystem& fs, const std::string& name);

}  // namespace truvel
