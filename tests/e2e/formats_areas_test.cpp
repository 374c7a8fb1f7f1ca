// The areas file as a whole run sees it: what the console and the log say,
// the exit status, and which areas the echomail phase then works on.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/e2e_support.h"

using namespace testing_support;

namespace {

// Runs the program with -I on areas files of different shapes and compares console, exit status
// and log. The expected console starts with the shared banner, to which joined appends the lines
// of the case. The fixture writes the parameter file that names board.log, so a test adds only the
// areas file and the directories it needs. An unusable file costs the run its echomail but not its
// status 0, too many areas give status 3, and a huge board number ends the run with status 1.
const std::vector<std::string>& banner = testing_support::bannerLines;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FormatsAreasRun : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override { writeFile(dir / "KOMBPARM.KMB", parameterFile("board.log", "Board Op", 2, 250, 11, "Op")); }
};

}  // namespace

TEST_F(FormatsAreasRun, UnusableFilesAreReportedAndTheRunGoesOnWithoutEchomail) {
  struct Case {
    const char* what;
    std::string content;  // "-" for no file
    std::string line;
    bool logged;
    std::string notice;  // left for the sysop: shown and logged after the line
  };
  for (const Case& c : {Case{"missing", "-", "Unable to find areas file areas.bbs", true,
                             "Cannot open areas.bbs: No such file or directory; no echomail in this run."},
                        Case{"short", "\r\n", "Bad areas file areas.bbs", true,
                             "areas.bbs holds fewer than 3 bytes; no echomail in this run."},
                        Case{"one line", "System line\r\n", "Handling 0 Echo Areas.", false,
                             "areas.bbs has no area line; no echomail in this run."}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "areas.bbs");
    std::filesystem::remove(dir / "board.log");
    if (c.content != "-") writeFile(dir / "areas.bbs", c.content);
    RunResult r = runTruvel(dir.path(), {"-I", "-Aareas.bbs"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.lines, joined(banner, {"Areas.BBS file is areas.bbs", c.line, c.notice, "Run Time: 0 mins 0 secs"}));
    const std::vector<std::string> logged =
        c.logged ? std::vector<std::string>{"", c.line, c.notice} : std::vector<std::string>{"", c.notice};
    EXPECT_EQ(logTexts(dir / "board.log"), logged);
  }
}

TEST_F(FormatsAreasRun, MoreThan213AreasKeepsTheFirst213AndSaysSoOnce) {
  std::vector<std::string> lines{"System line"};
  // Each area its own directory; boards 2 to 212, then 1, then 2 again.
  for (int i = 1; i <= 220; ++i)
    lines.push_back(std::to_string(1 + i % 212) + " echo/" + std::to_string(i) + "/ T" + std::to_string(i));
  writeFile(dir / "areas.bbs", crlfLines(lines));
  std::filesystem::create_directories(dir / "echo");
  std::filesystem::create_directories(dir / "base");
  RunResult r = runTruvel(dir.path(), {"-I", "-Pbase", "-Aareas.bbs"});
  EXPECT_EQ(r.status, 3);  // the areas left out are for the sysop to see
  const std::string note = "Areas file areas.bbs holds more than 213 areas; the rest are ignored.";
  const auto head = joined(
      banner, {"Message Base Directory is base/", "Areas.BBS file is areas.bbs", note, "Handling 213 Echo Areas."});
  ASSERT_GT(r.lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + static_cast<long>(head.size())), head);
  // The echomail phase walks the first 213 areas in file order, but for the
  // 213th: its board is the first area's.
  std::vector<std::string> visited;
  for (const auto& l : r.lines)
    if (l.rfind("Importing Echo Mail to Board #", 0) == 0) visited.push_back(l);
  ASSERT_EQ(visited.size(), 212u);
  EXPECT_EQ(visited.front(), "Importing Echo Mail to Board #2 (T1)");
  EXPECT_EQ(visited.back(), "Importing Echo Mail to Board #1 (T212)");
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), note), 1);
  const std::string refused =
      "Area T213 (line 214 of areas.bbs) is on board #2, which area T1 has; refused, its directory left alone.";
  EXPECT_EQ(logTexts(dir / "board.log"), (std::vector<std::string>{"", note, refused}));
}

TEST_F(FormatsAreasRun, AHugeBoardNumberOnAnAreaLineStopsTheRun) {
  writeFile(dir / "areas.bbs", crlfLines({"System line", "3 echo/ FIRST", "40000 echo/ HUGE"}));
  RunResult r = runTruvel(dir.path(), {"-I", "-Aareas.bbs"});
  EXPECT_EQ(r.status, 1);
  const std::string why = "The board on line 3 of areas.bbs (40000) does not fit -32768 to 32767";
  EXPECT_EQ(r.lines, joined(banner, {"Areas.BBS file is areas.bbs", "Fatal Error # 6...aborting", why}));
  EXPECT_EQ(logTexts(dir / "board.log"), (std::vector<std::string>{"", "Fatal Error # 6 line 0", why}));
}
