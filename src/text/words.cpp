/*
 * Cuts up text in two ways: splitWords copies out the words and yields no empty one, while
 * takeField hands back views into the caller's text and can yield empty fields.
 */
#include "text/words.h"

namespace truvel {

std::vector<std::string> splitWords(std::string_view line, std::size_t most) {
  std::vector<std::string> words;
  bool between = true;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      between = true;
      continue;
    }
    if (between) {
      // Tested only when another word begins, so the last word allowed is complete.
      if (words.size() == most) break;
      words.emplace_back();
      between = false;
    }
    words.back().push_back(c);
  }
  return words;
}

std::string_view takeField(std::string_view& rest, char separator) {
  const auto at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return field;
}

}  // namespace truvel
