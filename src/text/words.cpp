/*
 * The flag starts true, so the first non-blank opens a word before back() is used; a limit of 0
 * gives no words.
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
      if (words.size() == most) break;
      words.emplace_back();
      between = false;
    }
    words.back().push_back(c);
  }
  return words;
}

}  // namespace truvel
