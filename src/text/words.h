// Splitting a line into words at blanks and tabs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

/// The words of `line`, split at blanks and tabs, in order; at most `most`
/// of them (the rest are dropped).
std::vector<std::string> splitWords(std::string_view line, std::size_t most = static_cast<std::size_t>(-1));

/// The text of `rest` up to its first `separator`, all of it when there is
/// none; it is taken off `rest`, with the separator.
std::string_view takeField(std::string_view& rest, char separator);

}  // namespace truvel
