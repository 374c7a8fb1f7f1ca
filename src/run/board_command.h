// The sysop's commands beside the run: --check, --list and --post. They are
// told apart from the run's own options before those are read; their long
// options may stand anywhere, each value being the next argument as given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace truvel {

struct RunHost;

struct BoardCommandLine {
  enum class Command { none, check, list, post };
  Command command = Command::none;
  std::vector<std::string> words;             // every argument that is no long option, in order
  std::map<std::string, std::string> values;  // "--from" -> its value
  std::set<std::string> switches;             // "--echo", "--request"
  std::string usageError;                     // what is wrong with the long options; empty when nothing
};

// The board a command works on, from the short options it takes.
struct BoardChoice {
  int16_t board = 0;
  std::string baseDir;    // empty or ending in a separator
  std::string areasFile;  // -A, as given
};

/// The board of -#N, -Pdir and -Afile among `words`; any other word, or a
/// board outside 1 to 999, is a usage error, said in `why` (nothing is
/// returned then).
std::optional<BoardChoice> readBoardChoice(const std::vector<std::string>& words, std::string& why);

/// The long options of `args`; Command::none when no command is named
/// (the arguments are then the run's alone).
BoardCommandLine readBoardCommandLine(const std::vector<std::string>& args);

/// Runs the command `args` names and returns its exit status; nothing when
/// they name none.
std::optional<int> runBoardCommand(RunHost& host, const std::vector<std::string>& args);

/// The lines that tell the three commands, for the usage text.
std::vector<std::string> boardCommandUsage();

/// Writes a usage error of a command, then how the commands are used, to
/// the console; returns the usage exit status.
int boardUsageError(RunHost& host, const std::string& why);

}  // namespace truvel
