/*
 * Reuses the caller's strings; a word opens only at a non-blank after a blank, so runs of blanks
 * make no empty words.
 */
#include "run/words.h"

namespace truvel {

int splitWords(Words& words, std::string_view line) {
  for (auto& w : words) w.clear();
  int count = 0;
  bool between = true;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      between = true;
      continue;
    }
    if (between) {
      if (count == wordSlots) return count;
      ++count;
      between = false;
    }
    words[count - 1].push_back(c);
  }
  return count;
}

}  // namespace truvel
