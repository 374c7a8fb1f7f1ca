// The fatal-error report: its two forms, and where it goes.
#include "run/exit_statuses.h"

#include <gtest/gtest.h>

#include "report/report_forms.h"
#include "run/run_context.h"
#include "run/run_fixture.h"

namespace truvel {
namespace {

using testing_support::TempDir;

// Checks what a fatal failure reports: the text for the log, the shorter text for the console, and
// where fatalStop sends them. Failures are either built with a chosen form by failureIn, or raised
// inside nested inReportForm calls to see which form they carry out. The fatalStop tests capture
// the console through the host and compare its whole text, along with the log or the directory's
// contents.
Failure failureIn(ReportForm form, int code, int line) {
  Failure f(code, line);
  f.form = form;
  return f;
}

TEST(RunFatalReport, FormsAAndBDifferOnlyByTheHashAfterLine) {
  EXPECT_EQ(fatalLogText(failureIn(ReportForm::plainLine, 62, 0)), "Fatal Error # 62 line 0");
  EXPECT_EQ(fatalLogText(failureIn(ReportForm::hashLine, 62, 0)), "Fatal Error # 62 line # 0");
  EXPECT_EQ(fatalLogText(failureIn(ReportForm::plainLine, 6, 17)), "Fatal Error # 6 line 17");
  EXPECT_EQ(fatalLogText(failureIn(ReportForm::hashLine, 61, 3)), "Fatal Error # 61 line # 3");
  EXPECT_EQ(fatalConsoleText(failureIn(ReportForm::hashLine, 52, 9)), "Fatal Error # 52...aborting");
}

TEST(RunFatalReport, TheRoutineWhereTheFailureHappensNamesTheForm) {
  auto formOf = [](ReportForm outer, ReportForm inner) {
    try {
      // The failure crosses both levels on its way out, so the outer call has to leave alone the
      // form that the inner one set.
      inReportForm(outer, [&] { inReportForm(inner, [] { raiseFailure(61); }); });
    } catch (const Failure& f) {
      return f.form;
    }
    // Reached only if nothing was thrown; unset matches neither expectation, so a lost failure
    // still fails the test.
    return ReportForm::unset;
  };
  EXPECT_EQ(formOf(ReportForm::plainLine, ReportForm::hashLine), ReportForm::hashLine);
  EXPECT_EQ(formOf(ReportForm::hashLine, ReportForm::plainLine), ReportForm::plainLine);
}

TEST(RunFatalReport, LogEntryThenConsoleLineAlsoWhenQuiet) {
  TempDir dir;
  std::string console;
  RunHost host(&console);
  RunSettings settings;
  settings.quiet = true;
  settings.logFile = (dir / "EVENTS.LOG").string();
  RunContext ctx(host, settings);
  fatalStop(ctx, failureIn(ReportForm::hashLine, 61, 4));
  EXPECT_EQ(console, "Fatal Error # 61...aborting\nNo space left on device\n");
  // The explanation is a dated entry of its own, and the leading CR LF is the empty line before a
  // run's first entry.
  EXPECT_EQ(run_tests::logWithMarks(dir / "EVENTS.LOG"),
            "\r\n<D>Fatal Error # 61 line # 4\r\n<D>No space left on device\r\n");
}

TEST(RunFatalReport, ConsoleOnlyWhenTheLogIsOffOrCannotBeOpened) {
  TempDir dir;
  const std::string missing = (dir / "missing" / "EVENTS.LOG").string();
  const struct {
    bool noLog;
    std::string logFile;
    std::string error;  // on standard error (in the capture, first)
  } cases[] = {
      {true, (dir / "EVENTS.LOG").string(), ""},
      {false, "*", ""},
      {false, missing, "Cannot open " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::string console;
    RunHost host(&console);
    RunSettings settings;
    settings.noLog = c.noLog;
    settings.logFile = c.logFile;
    RunContext ctx(host, settings);
    // In the last row opening the log fails while code 62 is being reported. That second failure
    // must not escape or replace the first: its message is shown, then the report for 62 follows.
    fatalStop(ctx, Failure(62));
    EXPECT_EQ(console, c.error + "Fatal Error # 62...aborting\nInput past end of file\n") << c.logFile;
    EXPECT_TRUE(testing_support::listDir(dir.path()).empty()) << c.logFile;
  }
}

}  // namespace
}  // namespace truvel
