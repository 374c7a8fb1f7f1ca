/*
 * Sorts the arguments into a command, plain words, option values and switches, then passes them to
 * that command and turns its outcome into an exit status. runBoardCommand drives this and starts
 * no command once readBoardCommandLine has noted a usage error. The reading takes two passes,
 * because whether a long option is allowed depends on the command, which may stand after it.
 * readBoardChoice is a separate step that takes the board, base directory and areas file out of
 * the plain words.
 */
#include "run/board_command.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "host/console.h"
#include "run/check_node.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"
#include "run/list_board.h"
#include "run/post_message.h"
#include "run/run_context.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr int16_t highestBoard = 999;  // the files of a board keep three digits of its number

struct PostOption {
  std::string_view name;
  bool takesValue;
};
constexpr std::array<PostOption, 7> postOptions{{{"--from", true},
                                                 {"--to", true},
                                                 {"--subject", true},
                                                 {"--net", true},
                                                 {"--node", true},
                                                 {"--echo", false},
                                                 {"--request", false}}};

BoardCommandLine::Command commandNamed(std::string_view word) {
  if (word == "--check") return BoardCommandLine::Command::check;
  if (word == "--list") return BoardCommandLine::Command::list;
  if (word == "--post") return BoardCommandLine::Command::post;
  return BoardCommandLine::Command::none;
}

// Takes the long option args[i] (and its value, moving i past it) into
// `line`, or says what is wrong with it.
void takeLongOption(BoardCommandLine& line, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  const auto* option =
      std::find_if(postOptions.begin(), postOptions.end(), [&](const PostOption& o) { return o.name == arg; });
  std::string wrong;
  // These options belong to --post, so under --check or --list they are unknown as well. Taking a
  // value moves i onto it, and the caller's loop then steps past: in `--subject -#5` the text -#5
  // becomes the subject and is not added to the words as a board.
  if (option == postOptions.end() || line.command != BoardCommandLine::Command::post)
    wrong = "unknown option " + caretForm(arg);
  else if (!option->takesValue)
    line.switches.insert(arg);
  else if (i + 1 < args.size())
    line.values[arg] = args[++i];
  else
    wrong = arg + " needs a value";
  // Keeps the first error, so the sysop is told of the leftmost mistake.
  if (line.usageError.empty()) line.usageError = wrong;
}

}  // namespace

BoardCommandLine readBoardCommandLine(const std::vector<std::string>& args) {
  BoardCommandLine line;
  // Finds the command ahead of the options, so `--from NAME --post` reads like `--post --from
  // NAME`.
  for (const std::string& arg : args)
    if (commandNamed(arg) != BoardCommandLine::Command::none) line.command = commandNamed(arg);
  if (line.command == BoardCommandLine::Command::none) return line;
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (commandNamed(arg) != BoardCommandLine::Command::none) {
      // Counts repeats too: `--list --list` is refused like `--list --post`.
      if (named && line.usageError.empty()) line.usageError = "only one of --check, --list and --post may be given";
      named = true;
    } else if (arg.rfind("--", 0) != 0) {
      line.words.push_back(arg);
    } else {
      takeLongOption(line, args, i);
    }
  }
  return line;
}

std::optional<BoardChoice> readBoardChoice(const std::vector<std::string>& words, std::string& why) {
  BoardChoice choice;
  for (const std::string& word : words) {
    // Only the letter is folded to upper case; the value keeps its spelling, so `-pMail/` gives
    // Mail/.
    const std::string option = upperAscii(word.substr(0, 2));
    const std::string rest = word.size() > 2 ? word.substr(2) : std::string();
    if (option == "-#") {
      // Digits alone, as the run's own options take them: "-#1x" is no board.
      int board = 0;
      if (!wholeNumber(rest, board) || board < 1 || board > highestBoard) {
        why = rest.empty() ? "no board given (-#N)" : "board " + caretForm(rest) + " is not a number from 1 to 999";
        return std::nullopt;
      }
      choice.board = static_cast<int16_t>(board);
    } else if (option == "-P") {
      choice.baseDir = applyDirectoryRule(rest);
    } else if (option == "-A") {
      choice.areasFile = rest;
    } else {
      why = "unknown option " + caretForm(word);
      return std::nullopt;
    }
  }
  // Boards start at 1, so 0 still means that no -# was among the words; of several, the last one
  // counts.
  if (choice.board == 0) {
    why = "no board given (-#N)";
    return std::nullopt;
  }
  return choice;
}

std::vector<std::string> boardCommandUsage() {
  return {
      "truvel --check [Options...]  [say what a run with these options would do; change nothing]",
      "truvel --list -#N [-Pdir]  [list the messages of board N]",
      "truvel --post -#N [-Pdir] [-AFileName] --from NAME --to NAME --subject TEXT",
      "       [--net N --node N] [--echo] [--request] < text  [post a message waiting to be sent]",
  };
}

int boardUsageError(RunHost& host, const std::string& why) {
  host.console.writeLine("Usage error: " + why + ".");
  for (const std::string& line : boardCommandUsage()) host.console.writeLine(line);
  return exitUsage;
}

std::optional<int> runBoardCommand(RunHost& host, const std::vector<std::string>& args) {
  const BoardCommandLine line = readBoardCommandLine(args);
  if (line.command == BoardCommandLine::Command::none) return std::nullopt;
  // Stays in force when a Failure or bad_alloc is caught, whose handlers only write their lines; a
  // RunEnd brings its own status.
  int status = exitFatal;
  try {
    if (!line.usageError.empty())
      status = boardUsageError(host, line.usageError);
    else if (line.command == BoardCommandLine::Command::check)
      status = checkNode(host, line.words);
    else if (line.command == BoardCommandLine::Command::list)
      status = listBoard(host, line.words);
    else
      status = postMessage(host, line);
  } catch (const RunEnd& end) {
    status = end.exitStatus;  // its line is said
  } catch (const Failure& failure) {
    // No log line: the commands leave the log to the runs.
    host.console.writeLine(fatalConsoleText(failure));
    if (const std::string detail = failureDetailText(failure); !detail.empty()) host.console.writeLine(detail);
  } catch (const std::bad_alloc&) {
    // Memory exhaustion gets the same console text as a fatal failure raised with that code.
    host.console.writeLine(fatalConsoleText(Failure(code::outOfMemory)));
  }
  // Reached after a finished command and after each exception caught above, so the lines written
  // so far go out before the status is returned.
  host.console.flush();
  return status;
}

}  // namespace truvel
