// Splitting a line into at most eleven words at blanks and tabs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace truvel {

inline constexpr int wordSlots = 11;
using Words = std::array<std::string, wordSlots>;

// Fills `words` (every slot emptied first) and returns how many it holds;
// words after the eleventh are dropped.
int splitWords(Words& words, std::string_view line);

}  // namespace truvel
