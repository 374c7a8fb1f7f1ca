// Reading KOMBPARM.KMB: the value rules of each line and the short files.
#include "run/parameter_file.h"

#include <gtest/gtest.h>

#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "run/exit_statuses.h"
#include "run/run_context.h"
#include "run/run_fixture.h"

namespace truvel {
namespace {

using testing_support::crlfLines;
using testing_support::TempDir;
using testing_support::writeFile;

// Checks how the lines of the parameter file become run settings, and how a short, malformed or
// absent file ends the run. Most tests build their lines with the lines helper, which fills up a
// few given ones with stock values, and hand the bytes to readFrom, which writes them to a
// temporary directory, moves there and reads them. A Failure comes back from readFrom as its code,
// while a RunEnd passes through to the test. The last two tests call readParameterFile directly,
// since they need a directory without an ordinary file of that name.
struct Expected {
  std::string logFile, sysopName;
  int zone, net, node;
  std::string alias;
};

// Reads `bytes` as the parameter file; the failure code, or 0.
int readFrom(const std::string& bytes, RunSettings& settings, std::string& console,
             const char* fileName = "KOMBPARM.KMB") {
  TempDir dir;
  writeFile(dir / fileName, bytes);
  run_tests::InDirectory in(dir.path());
  RunHost host(&console);
  // Reading into a fresh object keeps a failed read from touching the caller's settings, and keeps
  // a second call from inheriting values of the first.
  RunSettings read;
  try {
    readParameterFile(host, read);
  } catch (const Failure& f) {
    return f.code;
  }
  settings = read;
  return 0;
}

// Returns exactly `count` lines: the given ones, then stock lines from the same positions. Three
// given lines and a count of 10 add L4 to L7, 1, 13 and 990, but no alias. The stock list has
// eleven entries, so a larger count needs every line past the eleventh to be given.
std::vector<std::string> lines(std::vector<std::string> first, std::size_t count) {
  const std::vector<std::string> rest = {"L1", "L2", "Board Op", "L4", "L5", "L6", "L7", "1", "13", "990", "Op"};
  for (std::size_t i = first.size(); i < count; ++i) first.push_back(rest[i]);
  // Changes something only when more lines were given than asked for; the extra ones are dropped.
  first.resize(count);
  return first;
}

TEST(RunParameterFile, LineValueRules) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    // A sysop name of one word, or none, gets " ." added, and with ten lines the alias copies that
    // finished name. A file of six or seven lines is accepted, with -1 for each address number and
    // an empty alias.
    Expected expected;
  } cases[] = {
      {"plain", lines({"events.log"}, 11), {"events.log", "Board Op", 1, 13, 990, "Op"}},
      {"log comment cut",
       lines({"  C:\\BBS\\EVENTS.LOG ; the log  "}, 11),
       {"C:\\BBS\\EVENTS.LOG", "Board Op", 1, 13, 990, "Op"}},
      {"no log", lines({"*"}, 11), {"*", "Board Op", 1, 13, 990, "Op"}},
      {"no log with comment", lines({" * ; none"}, 11), {"*", "Board Op", 1, 13, 990, "Op"}},
      {"star glued to comment", lines({"*;none"}, 11), {"*", "Board Op", 1, 13, 990, "Op"}},
      {"log keeps inner blanks and case", lines({" My Log.Txt "}, 11), {"My Log.Txt", "Board Op", 1, 13, 990, "Op"}},
      {"one-word sysop", lines({"l", "2", "OPERATOR"}, 11), {"l", "OPERATOR .", 1, 13, 990, "Op"}},
      {"sysop with comment", lines({"l", "2", "  Sysop ; the boss"}, 11), {"l", "Sysop .", 1, 13, 990, "Op"}},
      {"two-word sysop unchanged",
       lines({"l", "2", " board operator  ; x"}, 11),
       {"l", "board operator", 1, 13, 990, "Op"}},
      {"empty sysop", lines({"l", "2", ""}, 11), {"l", " .", 1, 13, 990, "Op"}},
      {"numbers with comments and blanks",
       lines({"l", "2", "A B", "4", "5", "6", "7", " 2 ; zone", "13 ; net", "\t+990 "}, 11),
       {"l", "A B", 2, 13, 990, "Op"}},
      {"empty numbers are 0",
       lines({"l", "2", "A B", "4", "5", "6", "7", "; zone", "", "-5"}, 11),
       {"l", "A B", 0, 0, -5, "Op"}},
      {"alias not cut at semicolon",
       lines({"l", "2", "A B", "4", "5", "6", "7", "1", "2", "3", "  Op ; x  "}, 11),
       {"l", "A B", 1, 2, 3, "Op ; x"}},
      {"lines after the eleventh unread",
       lines({"l", "2", "A B", "4", "5", "6", "7", "1", "2", "3", "Al", "99999"}, 12),
       {"l", "A B", 1, 2, 3, "Al"}},
      {"ten lines: alias is the sysop",
       lines({"l", "2", "OPERATOR"}, 10),
       {"l", "OPERATOR .", 1, 13, 990, "OPERATOR ."}},
      {"seven lines: no address", lines({"l", "2", "A B"}, 7), {"l", "A B", -1, -1, -1, ""}},
      {"six lines: no address", lines({"l", "2", "A B"}, 6), {"l", "A B", -1, -1, -1, ""}},
      {"empty sixth line counts", lines({"l", "2", "A B", "4", "5", ""}, 6), {"l", "A B", -1, -1, -1, ""}},
  };
  for (const auto& c : cases) {
    RunSettings s;
    std::string console;
    // After a failed read `s` holds nothing from the file, so the comparisons below would tell
    // nothing; the test stops here instead.
    ASSERT_EQ(readFrom(crlfLines(c.lines), s, console), 0) << c.name;
    const Expected& e = c.expected;
    EXPECT_EQ(s.logFile, e.logFile) << c.name;
    EXPECT_EQ(s.sysopName, e.sysopName) << c.name;
    EXPECT_EQ(s.ourZone, e.zone) << c.name;
    EXPECT_EQ(s.ourNet, e.net) << c.name;
    EXPECT_EQ(s.ourNode, e.node) << c.name;
    EXPECT_EQ(s.sysopAlias, e.alias) << c.name;
    EXPECT_EQ(console, "") << c.name;
  }
}

TEST(RunParameterFile, LastLineWithoutLineEndAndBareLineFeeds) {
  RunSettings s;
  std::string console;
  // Ten complete lines and then an eleventh that ends with the file: it still counts as the alias,
  // with its blanks trimmed.
  std::string bytes = crlfLines(lines({}, 10)) + "  Alias";
  ASSERT_EQ(readFrom(bytes, s, console), 0);
  EXPECT_EQ(s.sysopAlias, "Alias");
  // Ten lines only, so the alias falls back to the sysop name, replacing the "Alias" left in `s`
  // by the first read.
  ASSERT_EQ(readFrom("log\nx\nBoard Op\nx\nx\nx\nx\n2\n250\n11\n", s, console), 0);
  EXPECT_EQ(s.logFile, "log");
  EXPECT_EQ((std::vector<int>{s.ourZone, s.ourNet, s.ourNode}), (std::vector<int>{2, 250, 11}));
  EXPECT_EQ(s.sysopAlias, "Board Op");
}

TEST(RunParameterFile, ALineOfManyBlocksIsReadWhole) {
  RunSettings s;
  std::string console;
  const std::string padding(100000, ' ');
  ASSERT_EQ(readFrom(crlfLines(lines({padding + "long.log" + padding, "x", padding + "Board Op"}, 11)), s, console), 0);
  EXPECT_EQ(s.logFile, "long.log");
  EXPECT_EQ(s.sysopName, "Board Op");
  EXPECT_EQ((std::vector<int>{s.ourZone, s.ourNet, s.ourNode}), (std::vector<int>{1, 13, 990}));
}

TEST(RunParameterFile, TruncatedFilesAndBadNumbersAreFatal) {
  const struct {
    const char* name;
    std::string bytes;
    int code;
  } cases[] = {
      {"empty", "", 62},
      {"five lines", crlfLines(lines({}, 5)), 62},
      {"ends after line 8", crlfLines(lines({}, 8)), 62},
      {"ends after line 9", crlfLines(lines({}, 9)), 62},
      {"zone overflows", crlfLines(lines({"l", "2", "A B", "4", "5", "6", "7", "40000"}, 11)), 6},
      {"node overflows", crlfLines(lines({"l", "2", "A B", "4", "5", "6", "7", "1", "2", "-32769"}, 11)), 6},
  };
  for (const auto& c : cases) {
    RunSettings s;
    std::string console;
    EXPECT_EQ(readFrom(c.bytes, s, console), c.code) << c.name;
    EXPECT_EQ(console, "") << c.name;  // reported by the fatal stop, not here
  }
}

TEST(RunParameterFile, ANumberThatDoesNotReadStopsTheRunNamingLineAndValue) {
  // An empty number reads as 0, but a lone sign, a fraction, an exponent or a trailing letter is
  // refused. The message quotes the line with its comment and without outer blanks, so " 990.5 ;
  // net" appears as "990.5 ; net".
  const struct {
    std::vector<std::string> first;
    std::string line;
  } cases[] = {
      {{"l", "2", "A B", "4", "5", "6", "7", "1", "250", "1l"}, "Line 10 of KOMBPARM.KMB is not a number: 1l"},
      {{"l", "2", "A B", "4", "5", "6", "7", "zone"}, "Line 8 of KOMBPARM.KMB is not a number: zone"},
      {{"l", "2", "A B", "4", "5", "6", "7", "1", " 990.5 ; net"},
       "Line 9 of KOMBPARM.KMB is not a number: 990.5 ; net"},
      {{"l", "2", "A B", "4", "5", "6", "7", "1", "1e3"}, "Line 9 of KOMBPARM.KMB is not a number: 1e3"},
      {{"l", "2", "A B", "4", "5", "6", "7", "-"}, "Line 8 of KOMBPARM.KMB is not a number: -"},
  };
  for (const auto& c : cases) {
    RunSettings s;
    std::string console;
    try {
      // The returned code is not looked at: coming back at all, even with a failure code, is wrong
      // here, because a RunEnd has to pass through readFrom.
      readFrom(crlfLines(lines(c.first, 11)), s, console);
      ADD_FAILURE() << c.line << ": read";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitStatus, exitFatal) << c.line;
      EXPECT_EQ(end.line, c.line);
    }
  }
}

TEST(RunParameterFile, FoundWhateverTheCaseOfItsName) {
  RunSettings s;
  std::string console;
  // The name on disk is all lower case, so where file names are case-sensitive an exact lookup of
  // KOMBPARM.KMB would miss it.
  ASSERT_EQ(readFrom(crlfLines(lines({"lower.log"}, 11)), s, console, "kombparm.kmb"), 0);
  EXPECT_EQ(s.logFile, "lower.log");
}

TEST(RunParameterFile, MissingFileEndsTheRunWithItsMessage) {
  TempDir dir;
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunHost host(&console);
  RunSettings settings;
  settings.quiet = true;  // the message bypasses quiet
  try {
    readParameterFile(host, settings);
    ADD_FAILURE() << "the run went on";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitStatus, 1);
  }
  // Nothing prints after the catch, so the message must already be on the console when RunEnd is
  // thrown.
  EXPECT_EQ(console, "KOMBPARM.KMB is not in the default directory!  Aborting...\n");
}

TEST(RunParameterFile, ADirectoryOfThatNameIsCodeFiftyTwo) {
  TempDir dir;
  testing_support::fs::create_directory(dir / "KOMBPARM.KMB");
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunHost host(&console);
  RunSettings settings;
  try {
    readParameterFile(host, settings);
    ADD_FAILURE() << "the run went on";
  } catch (const Failure& f) {
    // The name exists, so this must not count as a missing file: it is a Failure with a code, not
    // a RunEnd, and the console stays empty.
    EXPECT_EQ(f.code, 52);
    EXPECT_EQ(f.form, ReportForm::plainLine);
  }
  EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace truvel
