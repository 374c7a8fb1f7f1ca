// Splitting a line into words at blanks and tabs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

/// The command line keeps its first eleven words and drops the rest.
inline constexpr std::size_t commandWordLimit = 11;

/// The words of `line`, split at blanks and tabs, in order; at most `most`
/// of them (the rest are dropped).
std::vector<std::string> splitWords(std::string_view line, std::size_t most = static_cast<std::size_t>(-1));

}  // namespace truvel
