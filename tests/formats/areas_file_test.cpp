// The areas file: which lines are areas, how entries are cut and padded,
// and what the reader says about files it cannot use.
#include <gtest/gtest.h>

#include "formats/areas_file.h"
#include "formats/formats_fixtures.h"
#include "host/host_error.h"
#include "run/run_context.h"
#include "support/test_support.h"

using namespace truvel;
using namespace formats_fixtures;
using testing_support::crlfLines;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

struct Area {
  int board;
  std::string directory, tag;
};

std::vector<Area> tableOf(const RunContext& ctx) {
  std::vector<Area> out;
  for (const auto& e : ctx.areaTable) out.push_back({e.board, e.directory, e.tag});
  return out;
}

bool operator==(const Area& a, const Area& b) {
  return a.board == b.board && a.directory == b.directory && a.tag == b.tag;
}

std::ostream& operator<<(std::ostream& os, const Area& a) {
  return os << a.board << " '" << a.directory << "' '" << a.tag << "'";
}

Area area(int board, const std::string& directory, const std::string& tag) {
  return {board, padded(directory, 42, ' '), padded(tag, 15, ' ')};
}

class FormatsAreas : public ::testing::Test {
 protected:
  TempDir dir;
  std::string captured;
  RunContext ctx{&captured};
  std::string name = (dir / "AREAS.BBS").string();

  void SetUp() override {
    ctx.settings.logFile = (dir / "board.log").string();
    ctx.settings.areasFile = name;
  }
  std::vector<std::string> log() const {
    auto entries = logEntries(dir / "board.log");
    // The blank line before a run's first entry.
    if (!entries.empty() && entries.front().empty()) entries.erase(entries.begin());
    return entries;
  }
};

}  // namespace

TEST_F(FormatsAreas, ReadsAreaLinesAndPassesOverEveryOtherLine) {
  const std::string longDir = "/var/spool/ftn/echo/averyveryverylongdirectoryname/";
  ASSERT_GT(longDir.size(), 42u);
  writeFile(dir / "AREAS.BBS",
            crlfLines({
                "5 C:\\ECHO\\SYSTEM\\ OWN_LINE",  // line 1 is never an area
                "5 C:\\ECHO\\NET\\ NET_TALK 1/2 3/4",
                "0 C:\\ECHO\\ZERO\\ ZERO",
                "",
                "212\tC:\\ECHO\\TAB\\\t\tTABBED",
                "213 C:\\ECHO\\BIG\\ BIG",
                "; a comment line",
                "ABC C:\\ECHO\\WORD\\ WORD",
                "7 C:\\ECHO\\TWO\\",
                "-3 C:\\ECHO\\MINUS\\ MINUS",
                "8 " + longDir + " SUPERLONGTAGNAME_EXTRA",
                "  9   d:\\Mail\\Lower\\   lower.Case  ",
            }) +
                "12.5 C:\\ECHO\\HALF\\ HALF");  // last line without its line end; halves go to even
  readAreasFile(ctx);
  EXPECT_EQ(tableOf(ctx), (std::vector<Area>{
                              area(5, "C:\\ECHO\\NET\\", "NET_TALK"),
                              area(212, "C:\\ECHO\\TAB\\", "TABBED"),
                              area(8, longDir.substr(0, 42), "SUPERLONGTAGNAM"),
                              area(9, "d:\\Mail\\Lower\\", "lower.Case"),
                              area(12, "C:\\ECHO\\HALF\\", "HALF"),
                          }));
  EXPECT_EQ(captured, "Handling 5 Echo Areas.\n");
  EXPECT_EQ(ctx.settings.areasFile, name);
  EXPECT_TRUE(log().empty());
}

TEST_F(FormatsAreas, FilesThatSupplyNoAreaClearTheAreasFile) {
  struct Case {
    const char* what;
    std::string content;  // "-" for no file at all
    std::string console;
    bool logged;
  };
  const std::string missing = "Unable to find areas file " + name;
  const std::string bad = "Bad areas file " + name;
  for (const Case& c : {
           Case{"missing", "-", missing, true},
           Case{"empty", "", bad, true},
           Case{"two bytes", "\r\n", bad, true},
           Case{"one line of three bytes", "A\r\n", "Handling 0 Echo Areas.", false},
           Case{"one area-like line", "5 C:\\ECHO\\NET\\ NET_TALK\r\n", "Handling 0 Echo Areas.", false},
           Case{"no area lines", crlfLines({"System", "; none", "0 C:\\X\\ X", "", "3 C:\\Y\\"}),
                "Handling 0 Echo Areas.", false},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "AREAS.BBS");
    std::filesystem::remove(dir / "board.log");
    if (c.content != "-") writeFile(dir / "AREAS.BBS", c.content);
    ctx.settings.areasFile = name;
    ctx.areaTable.assign(2, AreaEntry{});  // left over from nothing: must be emptied
    captured.clear();
    readAreasFile(ctx);
    EXPECT_TRUE(ctx.areaTable.empty());
    EXPECT_EQ(ctx.settings.areasFile, "");
    EXPECT_EQ(captured, c.console + "\n");
    EXPECT_EQ(log(), c.logged ? std::vector<std::string>{c.console} : std::vector<std::string>{});
  }
}

TEST_F(FormatsAreas, FindsTheFileWhateverTheCaseOfItsName) {
  writeFile(dir / "areas.bbs", crlfLines({"System", "3 /echo/net/ NET"}));
  readAreasFile(ctx);
  EXPECT_EQ(tableOf(ctx), (std::vector<Area>{area(3, "/echo/net/", "NET")}));
  EXPECT_EQ(captured, "Handling 1 Echo Areas.\n");
}

TEST_F(FormatsAreas, KeepsTheFirst213AreasAndSaysSoOnce) {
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
      lines.push_back(std::to_string(1 + (i - 1) % 212) + " /echo/a" + std::to_string(i) + "/ T" + std::to_string(i));
      lines.push_back("; not an area");
    }
    writeFile(dir / "AREAS.BBS", crlfLines(lines));
    ctx.settings.areasFile = name;
    captured.clear();
    readAreasFile(ctx);
    ASSERT_EQ(ctx.areaTable.size(), 213u);
    EXPECT_EQ(tableOf(ctx).front(), area(1, "/echo/a1/", "T1"));
    EXPECT_EQ(tableOf(ctx).back(), area(1, "/echo/a213/", "T213"));
    EXPECT_EQ(captured, (c.noted ? note + "\n" : std::string()) + "Handling 213 Echo Areas.\n");
    EXPECT_EQ(log(), c.noted ? std::vector<std::string>{note} : std::vector<std::string>{});
    EXPECT_EQ(ctx.settings.areasFile, name);
  }
}

TEST_F(FormatsAreas, AHugeBoardNumberIsFatalOnlyOnAnAreaShapedLine) {
  struct Case {
    std::string line;
    bool fatal;
  };
  for (const Case& c : {Case{"40000 /echo/big/ BIG", true}, Case{"-32769 /echo/big/ BIG", true},
                        Case{"1e9 /echo/big/ BIG extra", true}, Case{"40000 /echo/big/", false},
                        Case{"32767 /echo/big/ BIG", false}}) {
    SCOPED_TRACE(c.line);
    writeFile(dir / "AREAS.BBS", crlfLines({"System", c.line, "4 /echo/ok/ OK"}));
    ctx.settings.areasFile = name;
    captured.clear();
    if (c.fatal) {
      try {
        readAreasFile(ctx);
        FAIL() << "no failure";
      } catch (const Failure& f) {
        EXPECT_EQ(f.code, 6);
        EXPECT_EQ(f.form, ReportForm::groupA);
      }
    } else {
      readAreasFile(ctx);
      EXPECT_EQ(tableOf(ctx), (std::vector<Area>{area(4, "/echo/ok/", "OK")}));
    }
  }
}
