// The areas file: for each echo area its board, directory and tag.
#pragma once

#include <cstdint>
#include <string>

namespace truvel {

struct RunContext;

inline constexpr std::size_t areaDirectoryWidth = 42;
inline constexpr std::size_t areaTagWidth = 15;
inline constexpr std::size_t areaTableCapacity = 213;
inline constexpr int16_t highestAreaBoard = 212;

struct AreaEntry {
  std::string directory;  // blank-padded to 42
  std::string tag;        // blank-padded to 15
  int16_t board = 0;
};

// Cuts or blank-pads a text to a width.
std::string fitToWidth(std::string_view text, std::size_t width);

// Reads the file named by areasFile into the area table; clears areasFile
// when it supplies no area.
void readAreasFile(RunContext& ctx);

}  // namespace truvel
