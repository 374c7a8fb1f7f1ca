#include "formats/request_list.h"

#include "text/words.h"

namespace truvel {

std::vector<std::string> requestLines(std::string_view subject) {
  std::vector<std::string> lines;
  bool haveName = false;
  for (std::string& word : splitWords(subject)) {
    bool option = word[0] == '!' || word[0] == '+';
    if (option && haveName) {
      lines.back() += ' ' + word;
      continue;
    }
    lines.push_back(std::move(word));
    haveName = !option;
  }
  return lines;
}

std::string requestLogText(std::string_view line) {
  std::string shown;
  for (const std::string& word : splitWords(line)) {
    if (!shown.empty()) shown += ' ';
    shown += word[0] == '!' ? std::string("!") : word;
  }
  return shown;
}

}  // namespace truvel
