// What a run says about its areas file: the count of areas, the files that
// supply none (which leave the area table empty), the note on a file of
// more than 213 areas, and the report form of a fatal board number.
#include <gtest/gtest.h>

#include "formats/areas_file.h"
#include "formats/formats_fixtures.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"
#include "run/run_context.h"
#include "run/run_fixture.h"
#include "support/test_support.h"

using namespace truvel;
using formats_fixtures::logEntries;
using testing_support::crlfLines;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class RunAreasReport : public ::testing::Test {
 protected:
  TempDir dir;
  std::string name = (dir / "AREAS.BBS").string();
  std::string captured;  // what the areas reader said, after the option's own echo
  // What the last parse left: the settings and the area table.
  struct Kept {
    RunSettings settings;
    std::vector<AreaEntry> areaTable;
  } ctx;

  void SetUp() override {
    writeFile(dir / "KOMBPARM.KMB",
              testing_support::parameterFile((dir / "board.log").string(), "Board Op", 2, 250, 11, "Op"));
  }

  // Reads the command line "-I -A<name>" and keeps the console text that
  // follows the -A echo.
  void parse() {
    std::string console;
    RunHost host(&console);
    const std::string tail = "-I -A" + name;
    RunSettings settings;
    run_tests::InDirectory in(dir.path());
    readSettings(host, tail, settings);
    RunContext fresh(host, settings);
    fresh.areaTable.swap(ctx.areaTable);  // what the test left there beforehand
    try {
      finishCommandLine(fresh, tail);
    } catch (...) {
      keep(fresh, console);
      throw;
    }
    keep(fresh, console);
  }

  std::vector<std::string> log() const {
    auto entries = logEntries(dir / "board.log");
    // The blank line before a run's first entry.
    if (!entries.empty() && entries.front().empty()) entries.erase(entries.begin());
    return entries;
  }

 private:
  void keep(RunContext& fresh, const std::string& console) {
    ctx.settings = fresh.settings;
    ctx.areaTable = fresh.areaTable;
    const std::string echo = "Areas.BBS file is " + name + "\n";
    auto at = console.find(echo);
    captured = at == std::string::npos ? "<no -A echo> " + console : console.substr(at + echo.size());
  }
};

}  // namespace

TEST_F(RunAreasReport, CountsTheAreasAndTellsOfALinePassedOver) {
  writeFile(dir / "AREAS.BBS", crlfLines({"5 C:\\ECHO\\SYSTEM\\ OWN_LINE", "5 C:\\ECHO\\NET\\ NET_TALK 1/2 3/4",
                                          "0 C:\\ECHO\\ZERO\\ ZERO", "212\tC:\\ECHO\\TAB\\\t\tTABBED",
                                          "8 /echo/eight/ EIGHT", "  9   d:\\Mail\\Lower\\   lower.Case  "}) +
                                   "12.5 C:\\ECHO\\HALF\\ HALF");
  parse();
  EXPECT_EQ(ctx.areaTable.size(), 5u);
  const std::string passedOver =
      "Line 3 of " + name + " names a board outside 1 to 212: 0 C:\\ECHO\\ZERO\\ ZERO; passed over.";
  EXPECT_EQ(captured, "Handling 5 Echo Areas.\n" + passedOver + "\n");
  EXPECT_EQ(ctx.settings.areasFile, name);
  EXPECT_EQ(log(), std::vector<std::string>{passedOver});
}

TEST_F(RunAreasReport, FilesThatSupplyNoAreaLeaveTheTableEmpty) {
  struct Case {
    const char* what;
    std::string content;  // "-" for no file at all
    std::string console;
    bool logged;
    std::vector<std::string> notices;  // shown and logged after the console line
  };
  const std::string missing = "Unable to find areas file " + name;
  const std::string bad = "Bad areas file " + name;
  const std::string noArea = name + " has no area line; no echomail in this run.";
  const std::string tooShort = name + " holds fewer than 3 bytes; no echomail in this run.";
  for (const Case& c : {
           Case{"missing",
                "-",
                missing,
                true,
                {"Cannot open " + name + ": No such file or directory; no echomail in this run."}},
           Case{"empty", "", bad, true, {tooShort}},
           Case{"two bytes", "\r\n", bad, true, {tooShort}},
           Case{"one line of three bytes", "A\r\n", "Handling 0 Echo Areas.", false, {noArea}},
           Case{"one area-like line", "5 C:\\ECHO\\NET\\ NET_TALK\r\n", "Handling 0 Echo Areas.", false, {noArea}},
           Case{"no area lines",
                crlfLines({"System", "; none", "0 C:\\X\\ X", "", "3 C:\\Y\\"}),
                "Handling 0 Echo Areas.",
                false,
                {"Line 3 of " + name + " names a board outside 1 to 212: 0 C:\\X\\ X; passed over.",
                 "Line 5 of " + name + " does not read as board, directory and tag: 3 C:\\Y\\; passed over.", noArea}},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "AREAS.BBS");
    std::filesystem::remove(dir / "board.log");
    if (c.content != "-") writeFile(dir / "AREAS.BBS", c.content);
    ctx.areaTable.assign(2, AreaEntry{});  // left over from nothing: must be emptied
    parse();
    EXPECT_TRUE(ctx.areaTable.empty());       // what tells the run that no areas were named
    EXPECT_EQ(ctx.settings.areasFile, name);  // settings are not changed after parsing
    std::string console = c.console + "\n";
    std::vector<std::string> logged = c.logged ? std::vector<std::string>{c.console} : std::vector<std::string>{};
    for (const std::string& notice : c.notices) {
      console += notice + "\n";
      logged.push_back(notice);
    }
    EXPECT_EQ(captured, console);
    EXPECT_EQ(log(), logged);
  }
}

TEST_F(RunAreasReport, FindsTheFileWhateverTheCaseOfItsName) {
  writeFile(dir / "areas.bbs", crlfLines({"System", "3 /echo/net/ NET"}));
  parse();
  ASSERT_EQ(ctx.areaTable.size(), 1u);
  EXPECT_EQ(ctx.areaTable[0].board, 3);
  EXPECT_EQ(captured, "Handling 1 Echo Areas.\n");
}

TEST_F(RunAreasReport, SaysOnceThatAreasPast213AreLeftOut) {
  const std::string note = "Areas file " + name + " holds more than 213 areas; the rest are ignored.";
  struct Case {
    int areaLines;
    bool noted;
  };
  for (const Case& c : {Case{213, false}, Case{214, true}, Case{300, true}}) {
    SCOPED_TRACE(c.areaLines);
    std::filesystem::remove(dir / "board.log");
    std::vector<std::string> lines{"System"};
    for (int i = 1; i <= c.areaLines; ++i) {
      // Past 212 the boards repeat: those areas are refused, after the count.
      lines.push_back(std::to_string(1 + (i - 1) % 212) + " /echo/a" + std::to_string(i) + "/ T" + std::to_string(i));
      lines.push_back("; not an area");
    }
    writeFile(dir / "AREAS.BBS", crlfLines(lines));
    parse();
    ASSERT_EQ(ctx.areaTable.size(), 212u);
    const std::string refused =
        "Area T213 (line 426 of " + name + ") is on board #1, which area T1 has; refused, its directory left alone.";
    EXPECT_EQ(captured, (c.noted ? note + "\n" : std::string()) + "Handling 213 Echo Areas.\n" + refused + "\n");
    const std::vector<std::string> logged =
        c.noted ? std::vector<std::string>{note, refused} : std::vector<std::string>{refused};
    EXPECT_EQ(log(), logged);
    EXPECT_EQ(ctx.settings.areasFile, name);
  }
}

TEST_F(RunAreasReport, AHugeBoardNumberIsFatalInTheFirstGroupsForm) {
  for (const std::string line : {"40000 /echo/big/ BIG", "-32769 /echo/big/ BIG", "1e9 /echo/big/ BIG extra"}) {
    SCOPED_TRACE(line);
    writeFile(dir / "AREAS.BBS", crlfLines({"System", line, "4 /echo/ok/ OK"}));
    try {
      parse();
      FAIL() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 6);
      EXPECT_EQ(f.form, ReportForm::plainLine);
    }
  }
}
