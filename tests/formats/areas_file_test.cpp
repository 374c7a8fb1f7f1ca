// The areas file: which lines are areas, how entries are cut and padded,
// and what the reader gives back for files it cannot use. What the run
// says about them is in tests/run/areas_report_test.cpp.
#include <gtest/gtest.h>

#include "formats/areas_file.h"
#include "formats/formats_fixtures.h"
#include "host/file_system.h"
#include "report/failure_codes.h"
#include "support/test_support.h"

using namespace truvel;
using namespace formats_fixtures;
using testing_support::crlfLines;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// One area reduced to the three values a test compares, with directory and tag at their full
// padded width. The operators below let gtest compare whole tables and print them.
struct Area {
  int board;
  std::string directory, tag;
};

// Keeps the order in which the reader returned the areas, so a comparison with an expected table
// also checks their order.
std::vector<Area> tableOf(const AreasFile& file) {
  std::vector<Area> out;
  for (const auto& e : file.areas) out.push_back({e.board, e.directory, e.tag});
  return out;
}

bool operator==(const Area& a, const Area& b) {
  return a.board == b.board && a.directory == b.directory && a.tag == b.tag;
}

// The quotes make trailing pad blanks visible in a failure, where a missing blank may be the only
// difference.
std::ostream& operator<<(std::ostream& os, const Area& a) {
  return os << a.board << " '" << a.directory << "' '" << a.tag << "'";
}

// An expected entry as the reader returns it: directory filled with blanks to 42 characters, tag
// to 15. An entry longer than that has to be passed in already cut, as the SUPERLONGTAGNAM case
// does.
Area area(int board, const std::string& directory, const std::string& tag) {
  return {board, padded(directory, 42, ' '), padded(tag, 15, ' ')};
}

// Each test gets its own empty directory. The name is built from dir, so dir must stay declared
// before it: members are initialized in declaration order.
class FormatsAreas : public ::testing::Test {
 protected:
  TempDir dir;
  host::FileSystem fs;
  std::string name = (dir / "AREAS.BBS").string();

  AreasFile read() { return readAreasFile(fs, name); }
};

}  // namespace

// An area needs a board from 1 to 212, a directory and a tag. Boards 0, 213 and -3 are passed
// over, as are the word ABC and the line for board 7, which has no tag.
TEST_F(FormatsAreas, ReadsAreaLinesAndPassesOverEveryOtherLine) {
  const std::string longDir = "/var/spool/ftn/echo/averyveryverylongdirectoryname/";
  // Guards the case itself: with a directory of 42 characters or fewer, the cut expected for board
  // 8 would not be tested.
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
            }) + "12.5 C:\\ECHO\\HALF\\ HALF");  // last line without its line end; halves go to even
  const AreasFile file = read();
  EXPECT_EQ(file.outcome, AreasFile::Outcome::read);
  EXPECT_FALSE(file.overflowed);
  // Board 8 shows both cuts, the directory to 42 characters and SUPERLONGTAGNAME_EXTRA to the 15
  // of SUPERLONGTAGNAM. Board 9 shows that blanks around words are dropped and letter case is
  // kept, and 12.5 becomes board 12.
  EXPECT_EQ(tableOf(file), (std::vector<Area>{
                               area(5, "C:\\ECHO\\NET\\", "NET_TALK"),
                               area(212, "C:\\ECHO\\TAB\\", "TABBED"),
                               area(8, longDir.substr(0, 42), "SUPERLONGTAGNAM"),
                               area(9, "d:\\Mail\\Lower\\", "lower.Case"),
                               area(12, "C:\\ECHO\\HALF\\", "HALF"),
                           }));
}

TEST_F(FormatsAreas, FilesThatSupplyNoAreaGiveNoArea) {
  struct Case {
    const char* what;
    std::string content;  // "-" for no file at all
    AreasFile::Outcome outcome;
  };
  for (const Case& c : {
           Case{"missing", "-", AreasFile::Outcome::missing},
           Case{"empty", "", AreasFile::Outcome::bad},
           Case{"two bytes", "\r\n", AreasFile::Outcome::bad},
           Case{"one line of three bytes", "A\r\n", AreasFile::Outcome::read},
           Case{"one area-like line", "5 C:\\ECHO\\NET\\ NET_TALK\r\n", AreasFile::Outcome::read},
           Case{"no area lines", crlfLines({"System", "; none", "0 C:\\X\\ X", "", "3 C:\\Y\\"}),
                AreasFile::Outcome::read},
       }) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case wrote. For a file that is not there, remove returns false and
    // does not throw, so the first case passes through here too.
    std::filesystem::remove(dir / "AREAS.BBS");
    if (c.content != "-") writeFile(dir / "AREAS.BBS", c.content);
    host::FileSystem fresh;  // a listing of the directory made before this case would be stale
    const AreasFile file = readAreasFile(fresh, name);
    EXPECT_EQ(file.outcome, c.outcome);
    EXPECT_TRUE(file.areas.empty());
    EXPECT_FALSE(file.overflowed);
  }
  EXPECT_EQ(readAreasFile(fs, "").outcome, AreasFile::Outcome::missing);
}

// The file is created in lower case while the fixture asks for AREAS.BBS, so the lookup has to
// ignore case.
TEST_F(FormatsAreas, FindsTheFileWhateverTheCaseOfItsName) {
  writeFile(dir / "areas.bbs", crlfLines({"System", "3 /echo/net/ NET"}));
  const AreasFile file = read();
  EXPECT_EQ(file.outcome, AreasFile::Outcome::read);
  EXPECT_EQ(tableOf(file), (std::vector<Area>{area(3, "/echo/net/", "NET")}));
}

TEST_F(FormatsAreas, KeepsTheFirst213AreasAndTellsOfTheRest) {
  struct Case {
    int areaLines;
    bool overflowed;
  };
  for (const Case& c : {Case{213, false}, Case{214, true}, Case{300, true}}) {
    SCOPED_TRACE(c.areaLines);
    std::vector<std::string> lines{"System"};
    for (int i = 1; i <= c.areaLines; ++i) {
      // Boards run from 1 to 212 and start over, which keeps every line a valid area: i = 212
      // gives board 212, i = 213 gives board 1 again.
      lines.push_back(std::to_string(1 + (i - 1) % 212) + " /echo/a" + std::to_string(i) + "/ T" + std::to_string(i));
      // Interleaved non-area lines show that the limit counts areas, not lines.
      lines.push_back("; not an area");
    }
    writeFile(dir / "AREAS.BBS", crlfLines(lines));
    const AreasFile file = read();
    ASSERT_EQ(file.areas.size(), 213u);
    EXPECT_EQ(tableOf(file).front(), area(1, "/echo/a1/", "T1"));
    // The 213th area repeats board 1 and is still kept, so a duplicate board number does not drop
    // an entry.
    EXPECT_EQ(tableOf(file).back(), area(1, "/echo/a213/", "T213"));
    EXPECT_EQ(file.overflowed, c.overflowed);
  }
}

TEST_F(FormatsAreas, AHugeBoardNumberIsFatalOnlyOnAnAreaShapedLine) {
  struct Case {
    std::string line;
    bool fatal;
  };
  // Numbers outside the 16-bit range, -32768 to 32767, are fatal once a directory and a tag
  // follow. Without a tag, 40000 is passed over, and 32767 fits the range but is no valid board,
  // so it is passed over as well.
  for (const Case& c :
       {Case{"40000 /echo/big/ BIG", true}, Case{"-32769 /echo/big/ BIG", true}, Case{"1e9 /echo/big/ BIG extra", true},
        Case{"40000 /echo/big/", false}, Case{"32767 /echo/big/ BIG", false}}) {
    SCOPED_TRACE(c.line);
    writeFile(dir / "AREAS.BBS", crlfLines({"System", c.line, "4 /echo/ok/ OK"}));
    if (c.fatal) {
      try {
        (void)read();
        // Reached only when read() did not throw. FAIL also returns from the test, so the
        // remaining cases are then not run.
        FAIL() << "no failure";
      } catch (const Failure& f) {
        EXPECT_EQ(f.code, 6);
      }
    } else {
      // The line with the odd number is skipped alone; the area after it is still found.
      EXPECT_EQ(tableOf(read()), (std::vector<Area>{area(4, "/echo/ok/", "OK")}));
    }
  }
}

// Lines are read in one pass: a file of many long non-area lines and a
// last area line is read whole, its last area found.
TEST_F(FormatsAreas, ReadsAFileOfManyLongLinesToItsEnd) {
  // These lines end in a bare LF, unlike the CR LF of the other tests, and the filler comes to
  // about 4 MB. The last line has no line end at all.
  std::string content = "System\n";
  const std::string filler(2000, 'x');
  for (int i = 0; i < 2000; ++i) content += filler + "\n";
  content += "6 /echo/last/ LAST";
  writeFile(dir / "AREAS.BBS", content);
  EXPECT_EQ(tableOf(read()), (std::vector<Area>{area(6, "/echo/last/", "LAST")}));
}
