// ASCII texts as the board's files hold them: letters compared without a
// locale, and texts kept in fields of a fixed width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace truvel {

/// The text with the letters a-z made A-Z; every other byte as it was.
std::string upperAscii(std::string_view text);

/// Cuts or blank-pads a text to a width.
std::string fitToWidth(std::string_view text, std::size_t width);

}  // namespace truvel
