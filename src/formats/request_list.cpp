/*
 * Works in two independent passes without shared state: one groups a subject's words into request
 * lines by remembering whether the last line began with a name, the other masks passwords
 * character by character.
 */
#include "formats/request_list.h"

#include "text/words.h"

namespace truvel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isOption(std::string_view word) { return word.front() == '!' || word.front() == '+'; }

}  // namespace

std::vector<std::string> requestLines(std::string_view subject) {
  std::vector<std::string> lines;
  bool afterName = false;
  for (const std::string& word : splitWords(subject)) {
    // "A.ZIP !pw +5 B.ZIP" gives "A.ZIP !pw +5" and "B.ZIP". afterName is true only once a line
    // was pushed, so back() has one to extend.
    if (isOption(word) && afterName) {
      lines.back() += ' ';
      lines.back() += word;
      continue;
    }
    lines.emplace_back(word);
    afterName = !isOption(word);
  }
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
