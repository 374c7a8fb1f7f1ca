/*
 * Turns the program's arguments into the settings of a run and checks that they ask for some work.
 * readSettings runs before a RunContext exists: it takes the parameter file first, then goes
 * through the words of the tail and lets applyOption change the settings one by one, with Echo
 * writing to the bare console. finishCommandLine needs the finished RunContext, whose settings are
 * const by then; it fills the area table, reports through ctx.output, and throws RunEnd after the
 * usage text when no action was chosen.
 */
#include "run/command_line.h"

#include "formats/areas_file.h"
#include "report/failure.h"
#include "report/failure_policy.h"
#include "run/failure.h"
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

void applyNetNode(const Echo& say, RunSettings& s, const std::string& value) {
  auto slash = value.find('/');
  // Without a slash the address read from the parameter file stays as it is.
  if (slash == std::string::npos) return;
  // "-F13/990" arrives here as "13/990" and gives net 13 and node 990; the zone is not touched.
  s.ourNet = int16OrOverflow(roundedInt16(numericValue(value.substr(0, slash))));
  s.ourNode = int16OrOverflow(roundedInt16(numericValue(value.substr(slash + 1))));
  say("Looking for messages to " + digits(s.ourZone) + ":" + digits(s.ourNet) + "/" + digits(s.ourNode));
}

void applyOption(const Echo& say, RunSettings& s, const std::string& word) {
  // Only the two option characters are folded to upper case; the value keeps its case. "-pC:\Mail"
  // gives option "-P" and value "C:\Mail".
  const std::string option = upperAscii(word.substr(0, 2));
  const std::string rest = word.substr(2);
  if (option == "-P") {
    s.baseDir = applyDirectoryRule(rest);
    say("Message Base Directory is " + s.baseDir);
  } else if (option == "-I") {
    // The flags are or-ed together, so -I and -E can both be given, in either order.
    s.actionFlags |= actionImport;
  } else if (option == "-E") {
    s.actionFlags |= actionExport;
  } else if (option == "-N") {
    s.netDir = applyDirectoryRule(rest);
    say("Net Directory is " + s.netDir);
  } else if (option == "-#") {
    s.netBoard = int16OrOverflow(roundedInt16(numericValue(rest)));
  } else if (option == "-D") {
    s.noKill = true;
    say.setColour(brightWhite, black);
    say("Not killing messages after importing!");
    say.setColour(grey, black);
  } else if (option == "-S") {
    s.noLog = true;
    say("No Log entries will be generated");
  } else if (option == "-F") {
    applyNetNode(say, s, rest);
  } else if (option == "-Q") {
    s.quiet = true;
  } else if (option == "-O") {
    s.outboundDir = applyDirectoryRule(rest);
    say("OutBound Directory is " + s.outboundDir);
  } else if (option == "-A") {
    // Taken as typed, since this names a file and must not get a separator at its end.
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
  }
}

// Reads the areas file into the area table, with its lines.
void readAreas(RunContext& ctx) {
  const std::string& name = ctx.settings.areasFile;
  // Cleared before the read, so a missing or bad areas file leaves the table empty. That is logged
  // and said, but the run goes on.
  ctx.areaTable.clear();
  AreasFile file = readAreasFile(ctx.fs, name);
  if (file.outcome != AreasFile::Outcome::read) {
    const std::string line =
        (file.outcome == AreasFile::Outcome::missing ? "Unable to find areas file " : "Bad areas file ") + name;
    ctx.output.log(line);
    ctx.output.say(line);
    return;
  }
  // Areas left out and directories cut are work the run cannot do as the
  // sysop meant: each is left for the sysop to see.
  if (file.overflowed) ctx.output.notice("Areas file " + name + " holds more than 213 areas; the rest are ignored.");
  for (const AreaEntry& area : file.areas)
    if (!area.wholeDirectory.empty())
      ctx.output.notice("Directory " + area.wholeDirectory + " of area " + trimTrailingBlanks(area.tag) +
                        " is longer than 42 characters; cut to " + trimBlanks(area.directory) + ".");
  // Moved only after the notices above, which still read the entries in file.areas.
  ctx.areaTable = std::move(file.areas);
  ctx.output.say("Handling " + digits(static_cast<long long>(ctx.areaTable.size())) + " Echo Areas.");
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
  // Must come before the options: -F replaces the net and node that this file supplies.
  readParameterFile(host, settings);
  inReportForm(ReportForm::plainLine, [&] {
    const std::vector<std::string> words = splitWords(tail, commandWordLimit);
    // Only a first word that is exactly -Q, in either case, holds the banner back. With "-I -Q"
    // the banner is shown and the quiet starts after the second word.
    if (words.empty() || upperAscii(words[0]) != "-Q") showBanner(host.console);
    if (tail.empty()) return;
    const Echo echo(host.console, settings);
    for (const std::string& word : words) {
      // A lone character is no option, and substr(2) in applyOption would throw on it. A word of
      // exactly two characters passes and has an empty value.
      if (word.size() < 2) continue;
      applyOption(echo, settings, word);
    }
  });
}

void finishCommandLine(RunContext& ctx, const std::string& tail) {
  inReportForm(ReportForm::plainLine, [&] {
    if (!tail.empty()) {
      // Done before the action check, so problems in the areas file are reported even when the
      // usage text follows.
      if (!ctx.settings.areasFile.empty()) readAreas(ctx);
      if (ctx.settings.actionFlags != 0) {
        if (ctx.settings.netBoard != 0) ctx.output.say("Net Board is #" + digits(ctx.settings.netBoard) + ".");
        return;
      }
    }
    // Reached with an empty tail or with options that name neither import nor export. The lines go
    // straight to the console, so -Q does not silence them.
    for (const auto& line : usageLines(tail)) {
      ctx.console.write(line);
      ctx.console.endLine();
    }
    throw RunEnd{exitUsage};
  });
}

}  // namespace truvel
