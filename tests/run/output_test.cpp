// The run's output: console lines through say, dated entries through log.
#include "run/output.h"

#include <gtest/gtest.h>

#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "run/run_context.h"
#include "run/run_fixture.h"
#include "support/test_support.h"

namespace truvel {
namespace {

using run_tests::logWithMarks;
using testing_support::TempDir;

// A run's output as the run makes it, its console captured.
struct Made {
  explicit Made(OutputSettings settings) : output(host.console, host.fs, std::move(settings)) {}
  std::string console;
  RunHost host{&console};
  RunOutput output;
};

OutputSettings logTo(const std::string& logFile) { return OutputSettings{false, false, logFile}; }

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
    Made made(OutputSettings{c.quiet, false, "*"});
    for (const auto& t : c.texts) made.output.say(t);
    EXPECT_EQ(made.console, c.shown) << c.texts.front();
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
    Made made(logTo((dir / "EVENTS.LOG").string()));
    for (const auto& t : c.texts) made.output.log(t);
    EXPECT_EQ(logWithMarks(dir / "EVENTS.LOG"), c.log) << c.name;
    EXPECT_EQ(made.console, "") << c.name;  // a log entry never goes to the console
  }
}

TEST(RunWriteLog, AppendsToWhatIsThereAndFindsTheLogWhateverItsCase) {
  TempDir dir;
  testing_support::writeFile(dir / "events.log", "old\r\n");
  Made made(logTo((dir / "EVENTS.LOG").string()));
  made.output.log("new");
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"events.log"});
  EXPECT_EQ(logWithMarks(dir / "events.log"), "old\r\n\r\n<D>new\r\n");
}

TEST(RunWriteLog, NoLogAndStarNeverCreateTheFile) {
  for (bool noLog : {true, false}) {
    TempDir dir;
    {
      Made made(OutputSettings{false, noLog, noLog ? (dir / "EVENTS.LOG").string() : "*"});
      made.output.log("entry");
      made.output.log("");
    }
    EXPECT_TRUE(testing_support::listDir(dir.path()).empty());
    // Nothing was left behind: the next output that logs there begins
    // with the run's empty line.
    Made on(logTo((dir / "EVENTS.LOG").string()));
    on.output.log("entry");
    EXPECT_EQ(logWithMarks(dir / "EVENTS.LOG"), "\r\n<D>entry\r\n");
  }
}

TEST(RunWriteLog, ALogThatCannotBeOpenedIsCodeFiftyTwo) {
  TempDir dir;
  const std::string unopenable[] = {(dir / "missing" / "EVENTS.LOG").string(), dir.str(), ""};
  for (const auto& name : unopenable) {
    Made made(logTo(name));
    try {
      made.output.log("entry");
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
