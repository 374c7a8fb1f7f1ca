/*
 * Searches a message's text for ^A control lines and answers questions about its character set,
 * point and destination zone. Each query collects the lines of its keyword through one shared
 * scan, then interprets what follows the keyword. The collected pieces are views into the caller's
 * text, valid only as long as it is.
 */
#include "formats/control_lines.h"

#include <charconv>
#include <string>
#include <vector>

#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

// The rest of every control line that begins with `keyword`, in order.
std::vector<std::string_view> controlLines(std::string_view text, std::string_view keyword) {
  std::vector<std::string_view> found;
  for (std::size_t at = text.find('\x01'); at != std::string_view::npos; at = text.find('\x01', at + 1)) {
    if (at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    std::string_view line = text.substr(at + 1);
    if (line.substr(0, keyword.size()) != keyword) continue;
    line.remove_prefix(keyword.size());
    // The length 3 keeps the NUL in the set; without it a line ended by NUL would run on.
    line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
    found.push_back(line);
  }
  return found;
}

bool sevenBitChrs(std::string_view rest) {
  std::vector<std::string> words = splitWords(rest, 2);
  // Pads a line that names no level, so that words[1] exists.
  words.resize(2);
  return words[0] == "ASCII" || words[0] == "US-ASCII" || integerValue(words[1]) == 1;
}

}  // namespace

bool namesEightBitSet(std::string_view text) {
  if (!controlLines(text, "CODEPAGE:").empty()) return true;
  for (std::string_view rest : controlLines(text, "CHRS:"))
    if (!sevenBitChrs(rest)) return true;
  return false;
}

bool namesPoint(std::string_view text) {
  for (std::string_view rest : controlLines(text, "TOPT "))
    if (integerValue(rest) != 0) return true;
  return false;
}

std::optional<int> intlDestinationZone(std::string_view text) {
  std::vector<std::string_view> lines = controlLines(text, "INTL ");
  if (lines.empty()) return std::nullopt;
  std::vector<std::string> words = splitWords(lines.front(), 1);
  if (words.empty()) return std::nullopt;
  const std::string& dest = words.front();
  // from_chars would accept a minus sign, so a digit is required first.
  if (dest[0] < '0' || dest[0] > '9') return std::nullopt;
  int zone = 0;
  auto [end, error] = std::from_chars(dest.data(), dest.data() + dest.size(), zone);
  // "2:250/7" stops at the colon and gives 2; "250/7" stops at the slash and gives nothing. The
  // end is tested before it is read.
  if (error != std::errc() || end == dest.data() || end == dest.data() + dest.size() || *end != ':')
    return std::nullopt;
  return zone;
}

}  // namespace truvel
