// The log seen from outside: dated entries, a run's empty line, no log at
// all, and a log that cannot be written.
#include <gtest/gtest.h>

#include "e2e/run_support.h"

namespace {

using namespace run_e2e;
using testing_support::listDir;
using testing_support::logTexts;
using testing_support::parameterFile;
using testing_support::readFile;
using testing_support::runTruvel;
using testing_support::TempDir;
using testing_support::writeFile;

// All three runs share one directory, so the test also proves that a later run adds to the log and
// does not replace it.
TEST(RunLogE2e, EntriesCarryTheLocalDateAndTime) {
  // Without the library the runs would carry the real time, and the prefixes below could not be
  // foretold.
  if (fakeClockLibrary().empty()) GTEST_SKIP() << "faketime is not installed";
  TempDir dir;
  writeFile(dir / "KOMBPARM.KMB", parameterFile("EVENTS.LOG", "Board Op", 1, 250, 11, "Op"));
  const struct {
    const char* clock;
    // Seconds are cut, not rounded, and the year has two digits: 2000-12-31 23:59:59 becomes
    // `31-Dec-00 23:59`. Two spaces stand before the program name.
    const char* prefix;
  } runs[] = {
      {"1989-01-05 07:30:00", "05-Jan-89 07:30  TRUVEL: "},
      {"2000-12-31 23:59:59", "31-Dec-00 23:59  TRUVEL: "},
      {"2026-06-09 14:05:00", "09-Jun-26 14:05  TRUVEL: "},
  };
  std::string expected;
  for (const auto& run : runs) {
    // The missing areas file is there to cause log entries; a plain -I run writes none.
    auto r = runTruvel(dir.path(), {"-I", "-Anone"}, frozenClock(run.clock));
    ASSERT_EQ(r.status, 3) << r.out;  // the missing areas file is left for the sysop
    expected += "\r\n" + std::string(run.prefix) + "Unable to find areas file none\r\n" + run.prefix +
                "Cannot open none: No such file or directory; no echomail in this run.\r\n";
  }
  // Compares raw bytes, so the CR LF line ends and the dates count here; the other tests use
  // `logTexts` and compare the texts alone.
  EXPECT_EQ(readFile(dir / "EVENTS.LOG"), expected);
}

TEST(RunLogE2e, OneEmptyLineBeforeEachRunsEntriesAndFormBOfTheFatalReport) {
  TempDir dir;
  writeFile(dir / "KOMBPARM.KMB", parameterFile("EVENTS.LOG", "Board Op", 1, 250, 11, "Op"));
  // The missing base directory stops the netmail export, a routine of the base.
  const std::string missingAreas = "Cannot open none: No such file or directory; no echomail in this run.";
  const std::string missingIndex = "Cannot open nodir/MData.005: No such file or directory";
  for (int run = 0; run < 2; ++run) {
    // Two things are missing on purpose. The absent areas file is only logged and the run goes on;
    // the absent base directory then stops it. This puts an ordinary entry and a fatal one in the
    // same run.
    auto r = runTruvel(dir.path(), {"-E", "-#5", "-Pnodir", "-Anone"}, steadyClock());
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> last(r.lines.end() - 2, r.lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"Fatal Error # 52...aborting", missingIndex}));
  }
  // Five entries for each of the two runs, the first of them the empty line.
  EXPECT_EQ(logTexts(dir / "EVENTS.LOG"),
            (std::vector<std::string>{"", "Unable to find areas file none", missingAreas, "Fatal Error # 52 line # 0",
                                      missingIndex, "", "Unable to find areas file none", missingAreas,
                                      "Fatal Error # 52 line # 0", missingIndex}));
}

// Covers -S in either case and a `*` in the parameter file, with both an ordinary entry and a
// fatal report to suppress. The console still shows everything the log would have held.
TEST(RunLogE2e, NoLogOptionAndStarNeverCreateTheLog) {
  const std::string tooBig = "The number in -#40000 does not fit -32768 to 32767";
  const struct {
    const char* logFile;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {"EVENTS.LOG",
       {"-S", "-I", "-Anone"},
       concat(banner, {"No Log entries will be generated", "Areas.BBS file is none", "Unable to find areas file none",
                       "Cannot open none: No such file or directory; no echomail in this run.", runTimeZero}),
       3},
      {"EVENTS.LOG",
       {"-s", "-#40000", "-I"},
       concat(banner, {"No Log entries will be generated", "Fatal Error # 6...aborting", tooBig}),
       1},
      {"*", {"-I", "-#40000"}, concat(banner, {"Fatal Error # 6...aborting", tooBig}), 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile(c.logFile, "Board Op", 1, 250, 11, "Op"));
    auto r = runTruvel(dir.path(), c.args, steadyClock());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.lines, c.lines) << c.args[0];
    // Status 1 here comes from a number refused while the options are read, before the run lock is
    // made; the run that ends with 3 leaves the lock.
    EXPECT_EQ(listDir(dir.path()), testing_support::withRunLock({"KOMBPARM.KMB"}, c.status != 1)) << c.args[0];
  }
}

// The log's failure shows up only at the first entry, so -Anone is needed to force one. The reason
// then takes the place of "Unable to find areas file none" and is repeated after the fatal line.
TEST(RunLogE2e, ALogThatCannotBeOpenedStopsTheRunOnTheConsoleOnly) {
  for (const char* logFile : {"nodir/EVENTS.LOG", "logdir"}) {
    TempDir dir;
    // Made for both log names, so one expected listing serves both rounds. It also shows that the
    // missing `nodir` is not created.
    testing_support::fs::create_directory(dir / "logdir");
    writeFile(dir / "KOMBPARM.KMB", parameterFile(logFile, "Board Op", 1, 250, 11, "Op"));
    auto r = runTruvel(dir.path(), {"-I", "-Anone"}, steadyClock());
    EXPECT_EQ(r.status, 1) << logFile;
    // Standard error (merged here) says the log could not be written.
    const std::string why = std::string("Cannot open ") + logFile + ": " +
                            (std::string(logFile) == "logdir" ? "Is a directory" : "No such file or directory");
    EXPECT_EQ(r.lines, concat(banner, {"Areas.BBS file is none", why, "Fatal Error # 52...aborting", why})) << logFile;
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"KOMBPARM.KMB", "logdir"})) << logFile;
    EXPECT_TRUE(listDir(dir / "logdir").empty()) << logFile;
  }
}

}  // namespace
