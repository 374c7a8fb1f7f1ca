// KOMBPARM.KMB seen from outside: missing, unreadable, short, and found.
#include <gtest/gtest.h>

#include "e2e/run_support.h"

namespace {

using namespace run_e2e;
using testing_support::crlfLines;
using testing_support::listDir;
using testing_support::logTexts;
using testing_support::runTruvel;
using testing_support::TempDir;
using testing_support::writeFile;

std::vector<std::string> firstLines(std::size_t n) {
  std::vector<std::string> all = {"events.log", "2", "Board Op", "4", "5", "6", "7", "1", "13", "990", "Op"};
  all.resize(n);
  return all;
}

// The file is looked for before the options take effect: -Q does not silence the message, and an
// empty command line gives status 1 instead of the usage text with status 2. The .BAK file shows
// that a similar name is not accepted.
TEST(RunParamFileE2e, MissingFileEndsTheRunBeforeTheBanner) {
  // The first element spells out its type because the bare braces after it have none to deduce
  // from.
  for (std::vector<std::string> args : {std::vector<std::string>{"-I"}, {"-Q", "-I"}, {}}) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.BAK", crlfLines(firstLines(11)));
    auto r = runTruvel(dir.path(), args, steadyClock());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"KOMBPARM.KMB is not in the default directory!  Aborting..."});
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"KOMBPARM.BAK"});
  }
}

TEST(RunParamFileE2e, UnreadableOrShortFilesStopWithTheFatalReport) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int code;
    std::string why;  // the line after the fatal report
  } cases[] = {
      {"five lines", firstLines(5), 62, "Cannot read KOMBPARM.KMB: it ends after line 5; line 6 is needed"},
      {"ends after line 8", firstLines(8), 62, "Cannot read KOMBPARM.KMB: it ends after line 8; line 9 is needed"},
      {"ends after line 9", firstLines(9), 62, "Cannot read KOMBPARM.KMB: it ends after line 9; line 10 is needed"},
      {"zone too big",
       {"events.log", "2", "Board Op", "4", "5", "6", "7", "40000", "13", "990", "Op"},
       6,
       "The number on line 8 of KOMBPARM.KMB does not fit -32768 to 32767"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", crlfLines(c.lines));
    auto r = runTruvel(dir.path(), {"-I"}, steadyClock());
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(r.status, 1) << c.name;
    // No banner is expected, because the parameter file is read before it is printed.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Fatal Error # " + code + "...aborting", c.why})) << c.name;
    EXPECT_EQ(logTexts(dir / "events.log"), (std::vector<std::string>{"", "Fatal Error # " + code + " line 0", c.why}))
        << c.name;
  }
}

// No line could be read, so no log name is known and the report goes to the console alone. The
// listing confirms that neither a log nor a lock was made.
TEST(RunParamFileE2e, ADirectoryOfThatNameIsFatalCodeFiftyTwo) {
  TempDir dir;
  testing_support::fs::create_directory(dir / "KOMBPARM.KMB");
  auto r = runTruvel(dir.path(), {"-I"}, steadyClock());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"Fatal Error # 52...aborting", "Cannot open KOMBPARM.KMB: Is a directory"}));
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"KOMBPARM.KMB"});
}

TEST(RunParamFileE2e, ShortFilesRunWithAddressMinusOne) {
  for (std::size_t n : {6u, 7u}) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", crlfLines(firstLines(n)));
    auto r = runTruvel(dir.path(), {"-F13/990", "-I"}, steadyClock());
    EXPECT_EQ(r.status, 0) << n;
    EXPECT_EQ(r.lines, concat(banner, {"Looking for messages to 1:13/990", runTimeZero})) << n;
  }
}

TEST(RunParamFileE2e, FoundInLowerCaseAndItsLogUsed) {
  TempDir dir;
  writeFile(dir / "kombparm.kmb", crlfLines(firstLines(11)));
  auto r = runTruvel(dir.path(), {"-I", "-Anone"}, steadyClock());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.lines,
            concat(banner, {"Areas.BBS file is none", "Unable to find areas file none",
                            "Cannot open none: No such file or directory; no echomail in this run.", runTimeZero}));
  EXPECT_EQ(logTexts(dir / "events.log"),
            (std::vector<std::string>{"", "Unable to find areas file none",
                                      "Cannot open none: No such file or directory; no echomail in this run."}));
}

TEST(RunParamFileE2e, StarWithACommentMeansNoLog) {
  TempDir dir;
  std::vector<std::string> lines = firstLines(11);
  // The leading blank and the text from the semicolon on have to be ignored; otherwise the whole
  // line would be taken as a file name.
  lines[0] = " * ; no log here";
  writeFile(dir / "KOMBPARM.KMB", crlfLines(lines));
  auto r = runTruvel(dir.path(), {"-I", "-Anone"}, steadyClock());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.lines,
            concat(banner, {"Areas.BBS file is none", "Unable to find areas file none",
                            "Cannot open none: No such file or directory; no echomail in this run.", runTimeZero}));
  // A listing, not a test for one name, so a log created under any name would show.
  EXPECT_EQ(listDir(dir.path()), testing_support::withRunLock({"KOMBPARM.KMB"}, true));
}

}  // namespace
