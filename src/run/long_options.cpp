/*
 * Matches command-line words against one table and runs the function of the first matching entry
 * that has one, handing back its exit status. The help text is built from the same table, so a new
 * row appears there without further work.
 */
#include "run/long_options.h"

#include <algorithm>

#include "host/console.h"
#include "run/board_command.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"

namespace truvel {

namespace {

void writeLines(host::Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console.writeLine(line);
}

int showHelp(host::Console& console) {
  writeLines(console, helpLines());
  return exitNormal;
}

int showVersion(host::Console& console) {
  // The two literals are joined when compiled, so TRUVEL_VERSION must be a string literal.
  writeLines(console, {"truvel " TRUVEL_VERSION});
  return exitNormal;
}

// A row without a third value keeps a null endRun, and runEndingLongOption passes over it. Row
// order is the order in the help.
constexpr LongOption table[] = {
    {"--help", "Show this text and end, without reading KOMBPARM.KMB", showHelp},
    {"--version", "Show the version and end, without reading KOMBPARM.KMB", showVersion},
    {"--check", "Say what a run with the options given would do; change nothing"},
    {"--list", "List the messages of a board"},
    {"--post", "Post a message from standard input, waiting to be sent"},
};

}  // namespace

// Compares the whole word, case included: "--Help" finds nothing. The pointer leads into the
// static table and stays valid.
const LongOption* findLongOption(std::string_view word) {
  const auto* found =
      std::find_if(std::begin(table), std::end(table), [&](const LongOption& o) { return o.word == word; });
  return found == std::end(table) ? nullptr : found;
}

// Argument order decides, not table order: "--version --help" shows the version only.
std::optional<int> runEndingLongOption(host::Console& console, const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (const LongOption* option = findLongOption(arg); option != nullptr && option->endRun != nullptr)
      return option->endRun(console);
  return std::nullopt;
}

std::vector<std::string> helpLines() {
  // The usage text between its first line (the wrong command line) and
  // its last two (an empty line and "Aborting...").
  const std::vector<std::string> usage = usageLines({});
  // Needs at least three usage lines, or the range would run backwards; ten lines would leave
  // seven.
  std::vector<std::string> lines(usage.begin() + 1, usage.end() - 2);
  lines.insert(lines.end(), {"", "Each value follows its letter in the same word, without a blank:",
                             "truvel -Pbase/ -Nnetmail/ -#1 -Oout/ -AAREAS.BBS -I -E", "",
                             "Long options, anywhere on the command line:"});
  std::size_t width = 0;
  for (const LongOption& option : table) width = std::max(width, option.word.size());
  for (const LongOption& option : table) {
    std::string line(option.word);
    // Pads to two blanks past the longest word: "--version" has 9 characters, so "--help" gets 9 +
    // 2 - 6 = 5 blanks.
    line.append(width + 2 - option.word.size(), ' ');
    lines.push_back(line.append(option.summary));
  }
  lines.emplace_back();
  for (const std::string& line : boardCommandUsage()) lines.push_back(line);
  return lines;
}

}  // namespace truvel
