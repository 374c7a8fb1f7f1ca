// Small builders for the format tests: byte blocks written as hex pieces at
// offsets, padded text fields, and a log file read back without its dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace formats_fixtures {

// "41 6e 00" to its bytes; blanks between bytes are optional.
inline std::string fromHex(const std::string& hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) throw std::invalid_argument("bad hex digit");
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd hex digits");
  return out;
}

// A block of `size` zero bytes with each piece of raw bytes laid at its offset.
inline std::string block(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& pieces) {
  std::string b(size, '\0');
  for (const auto& [offset, bytes] : pieces) {
    if (offset + bytes.size() > size) throw std::out_of_range("piece beyond block");
    b.replace(offset, bytes.size(), bytes);
  }
  return b;
}

inline std::string padded(const std::string& text, std::size_t width, char pad) {
  std::string out = text.substr(0, width);
  out.resize(width, pad);
  return out;
}

template <class Array>
std::string asString(const Array& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), a.size());
}

// The texts of a log's entries, with the dated prefix removed; the blank
// line before a run's first entry is kept as "".
inline std::vector<std::string> logEntries(const testing_support::fs::path& log) {
  std::vector<std::string> out;
  if (!testing_support::fs::exists(log)) return out;
  const std::string all = testing_support::readFile(log);
  const std::string mark = "  TRUVEL: ";
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    auto at = line.find(mark);
    out.push_back(at == std::string::npos ? line : line.substr(at + mark.size()));
    start = end + 2;
  }
  return out;
}

}  // namespace formats_fixtures
