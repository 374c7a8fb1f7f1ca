// Which phases a run takes, in which order, and how it ends.
#include <gtest/gtest.h>

#include "e2e/run_support.h"

namespace {

using namespace run_e2e;
using testing_support::crlfLines;
using testing_support::logTexts;
using testing_support::parameterFile;
using testing_support::runTruvel;
using testing_support::TempDir;
using testing_support::writeFile;

// With no -# there is no netmail line at all. The " " line separates import from export and
// appears whenever both are asked for, in whichever order. In the areas case, board 0 lies outside
// 1 to 212, so its line is passed over, the table stays empty and the status is 3.
TEST(RunPhasesE2e, WithoutANetmailBoardOnlyTheEchomailPhaseRuns) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-I"}, concat(banner, {runTimeZero})},
      {{"-E"}, concat(banner, {runTimeZero})},
      {{"-I", "-E"}, concat(banner, {" ", runTimeZero})},
      {{"-E", "-I"}, concat(banner, {" ", runTimeZero})},
      // An areas file without areas leaves the table empty, and says so.
      {{"-I", "-E", "-Aareas.bbs"},
       concat(banner, {"Areas.BBS file is areas.bbs", "Handling 0 Echo Areas.",
                       "Line 3 of areas.bbs names a board outside 1 to 212: 0 echo ZERO; passed over.",
                       "areas.bbs has no area line; no echomail in this run.", " ", runTimeZero})},
      {{"-Q", "-I", "-E"}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile("EVENTS.LOG", "Board Op", 1, 250, 11, "Op"));
    // Written for every case but read only where -A names it, so its presence alone must not
    // change a run.
    writeFile(dir / "areas.bbs", crlfLines({"Our System", "; no areas", "0 echo ZERO"}));
    auto r = runTruvel(dir.path(), c.args, steadyClock());
    // Looks at the last word only, so a case that uses the areas file must keep -A at the end.
    const bool areas = c.args.back() == "-Aareas.bbs";
    EXPECT_EQ(r.status, areas ? 3 : 0) << c.args.back();
    EXPECT_EQ(r.lines, c.lines) << c.args.back();
    // The run time is never logged (what the areas file left undone is).
    EXPECT_EQ(testing_support::fs::exists(dir / "EVENTS.LOG"), areas) << c.args.back();
  }
}

// The lines that start a phase, and the separator, in the order shown.
std::vector<std::string> phaseLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The banner has " " lines of its own, which would pass for separators; skipping it by size
  // means the output must come from a run that is not quiet.
  for (std::size_t i = banner.size(); i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // `rfind` with position 0 can match only at the start of the line, so this is a prefix test;
    // the separator must be the whole line.
    if (l == " " || l.rfind("Importing ", 0) == 0 || l.rfind("Exporting ", 0) == 0) out.push_back(l);
  }
  return out;
}

// The order is fixed by the program, not by the options: `-E -I` still imports first. All areas
// are imported before the first is exported, so for boards 5 and 6 the order is in 5, in 6,
// separator, out 5, out 6. No separator stands between the two netmail phases.
TEST(RunPhasesE2e, NetmailFirstThenEveryAreasImportThenEveryAreasExport) {
  const std::string netIn = "Importing Net Mail to board #9...", netOut = "Exporting Net Mail from board #9...";
  const std::string in5 = "Importing Echo Mail to Board #5 (FIVE)", in6 = "Importing Echo Mail to Board #6 (SIX)";
  const std::string out5 = "Exporting Echo Mail from Board #5 (FIVE)", out6 = "Exporting Echo Mail from Board #6 (SIX)";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> phases;
  } cases[] = {
      {{"-I", "-E", "-#9", "-Aareas.bbs"}, {netIn, netOut, in5, in6, " ", out5, out6}},
      {{"-I", "-#9", "-Aareas.bbs"}, {netIn, in5, in6}},
      {{"-E", "-#9", "-Aareas.bbs"}, {netOut, out5, out6}},
      {{"-I", "-E", "-#9"}, {netIn, netOut}},  // no areas: no echomail phase, no separator
      {{"-E", "-I", "-Aareas.bbs"}, {in5, in6, " ", out5, out6}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
    writeFile(dir / "areas.bbs", crlfLines({"Our System", "5 five FIVE", "6 six SIX"}));
    // All directories exist in every case, so that no phase ends early for want of one; a missing
    // base, for example, is fatal to the netmail export.
    for (const char* d : {"net", "five", "six", "base"}) testing_support::fs::create_directory(dir / d);
    std::vector<std::string> args = c.args;
    // The directory options go after the case's own words. Their echoes do not disturb the
    // comparison, as `phaseLines` drops them.
    args.insert(args.end(), {"-Nnet", "-Pbase"});
    auto r = runTruvel(dir.path(), args, steadyClock());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(phaseLines(r.lines), c.phases) << r.out;
    EXPECT_EQ(r.lines.back(), runTimeZero);
  }
}

// The limits are those of a signed sixteen-bit number: -32769 is one below the lowest and 32768
// one above the highest. The same check covers the board number and the parts of -F, and it stops
// the run with status 1 before any phase.
TEST(RunFatalE2e, ABoardNumberBeyondSixteenBitsStopsWithCodeSix) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string why;  // the line after the fatal report, on the console and in the log
  } cases[] = {
      {{"-#40000", "-I"}, banner, "The number in -#40000 does not fit -32768 to 32767"},
      {{"-#-32769", "-E"}, banner, "The number in -#-32769 does not fit -32768 to 32767"},
      {{"-F13/32768", "-I"}, banner, "The number in -F13/32768 does not fit -32768 to 32767"},
      {{"-Q", "-I", "-#40000"}, {}, "The number in -#40000 does not fit -32768 to 32767"},  // shown regardless of quiet
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile("EVENTS.LOG", "Board Op", 1, 250, 11, "Op"));
    auto r = runTruvel(dir.path(), c.args, steadyClock());
    EXPECT_EQ(r.status, 1) << c.args[0];
    // `c.lines` holds only what precedes the fatal report: the banner, or nothing when -Q comes
    // first.
    EXPECT_EQ(r.lines, concat(c.lines, {"Fatal Error # 6...aborting", c.why})) << c.args[0];
    EXPECT_EQ(logTexts(dir / "EVENTS.LOG"), (std::vector<std::string>{"", "Fatal Error # 6 line 0", c.why}))
        << c.args[0];
  }
}

}  // namespace
