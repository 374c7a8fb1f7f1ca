/*
 * Both helpers change a copy; substr cuts and resize pads, so a fitted text is exactly width bytes
 * long.
 */
#include "text/ascii.h"

namespace truvel {

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string fitToWidth(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace truvel
