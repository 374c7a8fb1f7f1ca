#include "formats/request_list.h"

namespace truvel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isOption(std::string_view word) { return word.front() == '!' || word.front() == '+'; }

// Calls take(word) for each word of text, split at blanks and tabs.
template <typename Take>
void eachWord(std::string_view text, Take take) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) take(text.substr(start, i - start));
  }
}

}  // namespace

std::vector<std::string> requestLines(std::string_view subject) {
  std::vector<std::string> lines;
  bool afterName = false;
  eachWord(subject, [&](std::string_view word) {
    if (isOption(word) && afterName) {
      lines.back() += ' ';
      lines.back() += word;
      return;
    }
    lines.emplace_back(word);
    afterName = !isOption(word);
  });
  return lines;
}

std::string requestLogText(std::string_view line) {
  // Separators are kept as they are; only a password's letters go.
  std::string out;
  bool atWordStart = true, inPassword = false;
  for (char c : line) {
    if (isBlank(c)) {
      atWordStart = true;
      inPassword = false;
      out += c;
      continue;
    }
    if (atWordStart) {
      atWordStart = false;
      inPassword = c == '!';
      out += c;
      continue;
    }
    if (!inPassword) out += c;
  }
  return out;
}

}  // namespace truvel
