#include "run/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "formats/areas_file.h"
#include "host/file_system.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "run/exit_statuses.h"
#include "run/long_options.h"
#include "run/output.h"
#include "run/parameter_file.h"
#include "run/run_context.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

constexpr int black = 0, grey = 7, brightWhite = 15;

// What reading the options says: the console, unless an option read before
// asked for quiet. (The run's Output is made once the settings are whole.)
class Echo {
 public:
  // Keeps a reference to the settings being filled, not a copy, so a -Q takes effect for the words
  // after it.
  Echo(host::Console& console, const RunSettings& settings) : console_(console), settings_(settings) {}
  void operator()(std::string_view text) const {
    if (!settings_.quiet) writeConsoleText(console_, text);
  }
  void setColour(int foreground, int background) const {
    if (!settings_.quiet) console_.setColour(foreground, background);
  }

 private:
  host::Console& console_;
  const RunSettings& settings_;
};

// Shown before any option is read, so never quiet.
void showBanner(host::Console& console) {
  writeConsoleText(console, " ");
  writeConsoleText(console, " ");
  console.setColour(black, brightWhite);
  console.write("-=-=TRUVEL v" TRUVEL_VERSION "=-=-");
  // The colours go back before the line ends, so nothing after the title is written in them.
  console.setColour(grey, black);
  console.endLine();
  writeConsoleText(console, " ");
}

// A number of an option's value: a typo stops the run before any mail is
// touched, rather than reading as another number.
int16_t optionNumber(const std::string& word, const std::string& value) {
  const std::optional<double> number = settingNumber(value);
  if (!number) throw RunEnd{exitFatal, "The value of option " + word + " is not a number: " + value};
  return int16OrOverflow(roundedInt16(*number), "The number in " + word);
}

void applyNetNode(const Echo& say, RunSettings& s, const std::string& word, const std::string& value) {
  auto slash = value.find('/');
  if (slash == std::string::npos) return;
  s.ourNet = optionNumber(word, value.substr(0, slash));
  s.ourNode = optionNumber(word, value.substr(slash + 1));
  say("Looking for messages to " + digits(s.ourZone) + ":" + digits(s.ourNet) + "/" + digits(s.ourNode));
}

// The options whose value follows the letter in the same word.
constexpr std::string_view valueOptions[] = {"-P", "-N", "-#", "-F", "-O", "-A"};

bool takesValue(std::string_view option) {
  return std::find(std::begin(valueOptions), std::end(valueOptions), option) != std::end(valueOptions);
}

// A value given as a word of its own ("-P base/") would leave the option
// empty, the current directory, and the value an unknown option: the run
// is refused with the form it takes, before anything is read or written.
void refuseDetachedValue(host::Console& console, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string option = upperAscii(words[i]);
    if (option.size() != 2 || !takesValue(option) || words[i + 1].front() == '-') continue;
    std::string line = "Option " + option;
    line.append(" takes its value in the same word: ").append(option).append(words[i + 1]);
    console.writeLine(line);
    throw RunEnd{exitUsage};
  }
}

void applyOption(const Echo& say, RunSettings& s, const std::string& word) {
  const std::string option = upperAscii(word.substr(0, 2));
  const std::string rest = word.substr(2);
  if (option == "-P") {
    s.baseDir = applyDirectoryRule(rest);
    say("Message Base Directory is " + s.baseDir);
  } else if (option == "-I") {
    s.actionFlags |= actionImport;
  } else if (option == "-E") {
    s.actionFlags |= actionExport;
  } else if (option == "-N") {
    s.netDir = applyDirectoryRule(rest);
    say("Net Directory is " + s.netDir);
  } else if (option == "-#") {
    s.netBoard = optionNumber(word, rest);
  } else if (option == "-D") {
    s.noKill = true;
    say.setColour(brightWhite, black);
    say("Not killing messages after importing!");
    say.setColour(grey, black);
  } else if (option == "-S") {
    s.noLog = true;
    say("No Log entries will be generated");
  } else if (option == "-F") {
    applyNetNode(say, s, word, rest);
  } else if (option == "-Q") {
    s.quiet = true;
  } else if (option == "-O") {
    s.outboundDir = applyDirectoryRule(rest);
    say("OutBound Directory is " + s.outboundDir);
  } else if (option == "-A") {
    s.areasFile = rest;
    say("Areas.BBS file is " + s.areasFile);
  } else if (option == "-Z") {
    s.keepSeenBy = true;
    say("Not Stripping SEEN-BY's from EchoMail");
  } else if (option == "-R") {
    s.allowPrivateEcho = true;
    say("Private EchoMail allowed");
  } else if (option == "-L") {
    s.keepCtrlA = true;
    say("^a statements will not be removed");
  } else {
    say("Unknown option '" + word + "' ignored.");
    s.unknownOptions.push_back(word);
  }
}

// Why an area cannot have its board or directory: an earlier area has it,
// or the board is the netmail board; empty when it can. Sharing would toss
// one area's mail onto another's board and send a board's posts out to
// the first of its areas only.
// An area as the refusals compare it: its directory as the run uses it,
// and which directory on disk that is, looked up once.
struct PlacedArea {
  AreaEntry area;
  std::string directory;
  std::optional<host::DirectoryId> id;
};

PlacedArea placed(const AreaEntry& area) {
  std::string directory = applyDirectoryRule(trimBlanks(area.directory));
  std::optional<host::DirectoryId> id = host::directoryId(directory);
  return PlacedArea{.area = area, .directory = std::move(directory), .id = id};
}

std::string refusal(const RunContext& ctx, const std::vector<PlacedArea>& kept, const PlacedArea& candidate) {
  const AreaEntry& area = candidate.area;
  if (ctx.settings.netBoard != 0 && area.board == ctx.settings.netBoard)
    return "is on board #" + digits(area.board) + ", the netmail board";
  const std::string& directory = candidate.directory;
  for (const PlacedArea& other : kept) {
    const std::string otherTag = trimTrailingBlanks(other.area.tag);
    if (other.area.board == area.board)
      return "is on board #" + digits(area.board) + ", which area " + otherTag + " has";
    if (other.directory == directory || (other.id && candidate.id && *other.id == *candidate.id))
      return std::string("uses directory ").append(directory).append(", which area ").append(otherTag).append(" has");
  }
  return {};
}

// What the areas file leaves undone, each line for the sysop, once the run goes on.
std::vector<std::string> areasNotices(RunContext& ctx, const AreasFile& file) {
  const std::string& name = ctx.settings.areasFile;
  std::vector<std::string> notices;
  for (const PassedOverLine& line : file.passedOver)
    notices.push_back(
        "Line " + std::to_string(line.lineNumber) + " of " + name +
        (line.boardOutOfRange ? " names a board outside 1 to 212: " : " does not read as board, directory and tag: ") +
        caretForm(line.text) + "; passed over.");
  std::vector<PlacedArea> kept;
  for (const AreaEntry& area : file.areas) {
    PlacedArea candidate = placed(area);
    if (const std::string why = refusal(ctx, kept, candidate); !why.empty()) {
      std::string line = "Area " + trimTrailingBlanks(area.tag);
      line.append(" (line ").append(std::to_string(area.lineNumber)).append(" of ").append(name).append(") ");
      notices.push_back(line.append(why).append("; refused, its directory left alone."));
      continue;
    }
    kept.push_back(std::move(candidate));
  }
  ctx.areaTable.clear();
  for (PlacedArea& k : kept) ctx.areaTable.push_back(std::move(k.area));
  if (file.areas.empty()) notices.push_back(name + " has no area line; no echomail in this run.");
  return notices;
}

// Reads the areas file into the area table, with its lines; gives what
// it leaves undone, to be told once the run goes on.
std::vector<std::string> readAreas(RunContext& ctx) {
  const std::string& name = ctx.settings.areasFile;
  ctx.areaTable.clear();
  AreasFile file = readAreasFile(ctx.fs, name);
  if (file.outcome != AreasFile::Outcome::read) {
    const bool missing = file.outcome == AreasFile::Outcome::missing;
    const std::string line = (missing ? "Unable to find areas file " : "Bad areas file ") + name;
    ctx.output.log(line);
    ctx.output.say(line);
    return {missing ? "Cannot open " + name + ": " + std::strerror(ENOENT) + "; no echomail in this run."
                    : name + " holds fewer than 3 bytes; no echomail in this run."};
  }
  // Areas left out and directories cut are work the run cannot do as the
  // sysop meant: each is left for the sysop to see.
  if (file.overflowed) ctx.output.notice("Areas file " + name + " holds more than 213 areas; the rest are ignored.");
  for (const AreaEntry& area : file.areas)
    if (!area.wholeDirectory.empty())
      ctx.output.notice("Directory " + area.wholeDirectory + " of area " + trimTrailingBlanks(area.tag) +
                        " is longer than 42 characters; cut to " + trimBlanks(area.directory) + ".");
  ctx.output.say("Handling " + digits(static_cast<long long>(file.areas.size())) + " Echo Areas.");
  return areasNotices(ctx, file);
}

}  // namespace

std::string commandTail(const std::vector<std::string>& args) {
  std::string tail;
  for (const auto& a : args) {
    // Empty arguments at the front add no blank, because the tail is still empty when the next one
    // is joined.
    if (!tail.empty()) tail += ' ';
    tail += a;
  }
  auto start = tail.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : tail.substr(start);
}

std::string applyDirectoryRule(std::string_view value) {
  std::string dir(value);
  if (dir.empty() || dir.back() == '/' || dir.back() == '\\') return dir;
  // "C:\BT" holds only backslashes and becomes "C:\BT\"; "mail" and "C:\BT/in" get a slash.
  bool dosStyle = dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
  dir.push_back(dosStyle ? '\\' : '/');
  return dir;
}

std::vector<std::string> usageLines(const std::string& tail) {
  return {
      tail.empty() ? "No command line arguments passed." : "Error in argument(s) '" + upperAscii(tail) + "'.",
      "Usage:",
      "",
      "TRUVEL [Options...]",
      "",
      "-AFileName [AREAS.BBS FileName for EchoMail processing]",
      "-D [Don't delete messages after tossing...BE CAREFUL!]",
      "-E [Export messages]",
      "-F [Toss messages for alias net/node following (i.e. -F13/990)]",
      "-I [Import messages]",
      "-L [Leave ^a statements in EchoMail]",
      "-N [<arg> is Net directory]",
      "-O [<arg> is outbound directory, i.e. -OC:\\BT\\OUTBOUND\\]",
      "-P [<arg> is message base directory]",
      "-Q [Quiet the screen...send as first parameter]",
      "-R [Private EchoMail allowed]",
      "-S [Shut up! (no logfile entries)]",
      "-Z [Don't strip SEEN-BY lines from EchoMail]",
      "-# [<arg> is number of Net Mail message base]",
      "",
      "Aborting...",
  };
}

void readSettings(RunHost& host, const std::string& tail, RunSettings& settings) {
  readParameterFile(host, settings);
  inReportForm(ReportForm::plainLine, [&] {
    // Every word counts: options a script adds at the end are never dropped.
    const std::vector<std::string> words = splitWords(tail);
    if (words.empty() || upperAscii(words[0]) != "-Q") showBanner(host.console);
    if (tail.empty()) return;
    refuseDetachedValue(host.console, words);
    const Echo echo(host.console, settings);
    for (const std::string& word : words) {
      // A long option the settings take is its table's, never a letter's.
      if (word.size() < 2 || findLongOption(word) != nullptr) continue;
      applyOption(echo, settings, word);
    }
  });
}

void finishCommandLine(RunContext& ctx, const std::string& tail) {
  inReportForm(ReportForm::plainLine, [&] {
    if (!tail.empty()) {
      std::vector<std::string> notices;
      if (!ctx.settings.areasFile.empty()) notices = readAreas(ctx);
      if (ctx.settings.actionFlags != 0) {
        if (ctx.settings.netBoard != 0) ctx.output.say("Net Board is #" + digits(ctx.settings.netBoard) + ".");
        // A setup that makes the run do less than asked is told after the
        // lines above, so that they stay as they are.
        for (const std::string& word : ctx.settings.unknownOptions)
          ctx.output.notice("Option '" + word + "' is unknown; the run goes on without it.");
        for (const std::string& notice : notices) ctx.output.notice(notice);
        return;
      }
    }
    for (const auto& line : usageLines(tail)) {
      ctx.console.writeLine(line);
    }
    throw RunEnd{exitUsage};
  });
}

}  // namespace truvel
