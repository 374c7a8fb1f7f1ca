// The areas file: a first line for the system, then one echo area a line,
// "board directory TAG" (blank- or tab-separated; further words ignored),
// CR LF or LF line ends. Blank lines and lines starting with ';' are
// comments; any other line that is no area (fewer than three words, a
// first word that is no number, a board outside 1 to 212) is passed over
// and told.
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
  int lineNumber = 0;          // in the areas file, the system's line being 1
};

// A line that is neither an area nor a comment.
struct PassedOverLine {
  int lineNumber = 0;
  std::string text;
  bool boardOutOfRange = false;  // a number, outside 1 to 212; otherwise it does not read as an area
};

struct AreasFile {
  enum class Outcome { read, missing, bad };
  Outcome outcome = Outcome::read;
  std::vector<AreaEntry> areas;  // in file order
  bool overflowed = false;       // it held more than 213 areas; the rest were left out
  std::vector<PassedOverLine> passedOver;
};

/// Reads the areas file `name` (matched without regard to case): missing
/// when there is no such file, bad when it holds fewer than 3 bytes. A
/// board number that does not fit 16 bits is the fatal code 6, its line
/// naming the file and the line.
AreasFile readAreasFile(host::FileSystem& fs, const std::string& name);

}  // namespace truvel
