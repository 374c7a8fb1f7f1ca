// Console lines through say, and dated entries through writeLog.
#include "run/output.h"

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "run/run_context.h"
#include "run/run_fixture.h"
#include "support/test_support.h"

namespace truvel {
namespace {

using run_tests::logWithMarks;
using testing_support::TempDir;

TEST(RunSay, QuietEmptyAndTrailingSemicolonRules) {
  const struct {
    bool quiet;
    std::vector<std::string> texts;
    std::string shown;
  } cases[] = {
      {false, {"Hello"}, "Hello\n"},
      {false, {" "}, " \n"},  // how an empty line is shown
      {false, {""}, ""},      // an empty text shows nothing, not even a line end
      {false, {"Scanning...;", "3.msg: ;", "done"}, "Scanning...3.msg: done\n"},
      {false, {";"}, ""},
      {false, {"a;b"}, "a;b\n"},
      {false, {"a;;"}, "a;"},
      {true, {"Hello", "Scanning...;", " "}, ""},
  };
  for (const auto& c : cases) {
    std::string console;
    RunContext ctx(&console);
    ctx.settings.quiet = c.quiet;
    for (const auto& t : c.texts) say(ctx, t);
    EXPECT_EQ(console, c.shown) << c.texts.front();
  }
}

TEST(RunWriteLog, EntryPrefixLayout) {
  EXPECT_EQ(logEntryPrefix(5, 1, 1989, 7, 30), "05-Jan-89 07:30  TRUVEL: ");
  EXPECT_EQ(logEntryPrefix(31, 12, 2000, 23, 59), "31-Dec-00 23:59  TRUVEL: ");
  EXPECT_EQ(logEntryPrefix(1, 6, 2026, 0, 0), "01-Jun-26 00:00  TRUVEL: ");
}

TEST(RunWriteLog, EmptyLineBeforeARunsFirstEntryOnly) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::string log;
  } cases[] = {
      {"two entries", {"first", "second"}, "\r\n<D>first\r\n<D>second\r\n"},
      {"empty text", {""}, "\r\n"},
      // An empty text is no dated entry, so the run's empty line still follows.
      {"empty then entry", {"", "x"}, "\r\n\r\n<D>x\r\n"},
      {"leading CR LF first", {"\r\nx"}, "\r\n\r\n<D>x\r\n"},
      {"leading CR LF later", {"a", "\r\nb"}, "\r\n<D>a\r\n\r\n<D>b\r\n"},
      {"only CR LF", {"\r\n"}, "\r\n\r\n<D>\r\n"},
      {"CR LF inside is kept", {"a\r\nb"}, "\r\n<D>a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string console;
    RunContext ctx(&console);
    ctx.settings.logFile = (dir / "EVENTS.LOG").string();
    for (const auto& t : c.texts) writeLog(ctx, t);
    EXPECT_EQ(logWithMarks(dir / "EVENTS.LOG"), c.log) << c.name;
    EXPECT_EQ(console, "") << c.name;  // writeLog never writes to the console
  }
}

TEST(RunWriteLog, AppendsToWhatIsThereAndFindsTheLogWhateverItsCase) {
  TempDir dir;
  testing_support::writeFile(dir / "events.log", "old\r\n");
  std::string console;
  RunContext ctx(&console);
  ctx.settings.logFile = (dir / "EVENTS.LOG").string();
  writeLog(ctx, "new");
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"events.log"});
  EXPECT_EQ(logWithMarks(dir / "events.log"), "old\r\n\r\n<D>new\r\n");
}

TEST(RunWriteLog, NoLogAndStarNeverCreateTheFile) {
  for (bool noLog : {true, false}) {
    TempDir dir;
    std::string console;
    RunContext ctx(&console);
    ctx.settings.noLog = noLog;
    ctx.settings.logFile = noLog ? (dir / "EVENTS.LOG").string() : "*";
    writeLog(ctx, "entry");
    writeLog(ctx, "");
    EXPECT_TRUE(testing_support::listDir(dir.path()).empty());
    // Nothing counted as the run's first entry: once the log is on, its
    // first entry still gets the run's empty line.
    ctx.settings.noLog = false;
    ctx.settings.logFile = (dir / "EVENTS.LOG").string();
    writeLog(ctx, "entry");
    EXPECT_EQ(logWithMarks(dir / "EVENTS.LOG"), "\r\n<D>entry\r\n");
  }
}

TEST(RunWriteLog, ALogThatCannotBeOpenedIsCodeFiftyTwo) {
  TempDir dir;
  const std::string unopenable[] = {(dir / "missing" / "EVENTS.LOG").string(), dir.str(), ""};
  for (const auto& name : unopenable) {
    std::string console;
    RunContext ctx(&console);
    ctx.settings.logFile = name;
    try {
      writeLog(ctx, "entry");
      ADD_FAILURE() << "no failure for '" << name << "'";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 52) << name;
      EXPECT_EQ(f.form, ReportForm::plainLine) << name;
    }
  }
  EXPECT_FALSE(testing_support::fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace truvel
