// The run-time line and the echomail phase's separator.
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "run/run_context.h"
#include "text/ascii.h"

namespace truvel {
namespace {

// Checks three parts of the run's sequence: the run-time text, the blank line between import and
// export, and the list of directories to work on. The time text depends only on the elapsed
// seconds passed in. The other tests fill settings and, for the job list, the area table by hand,
// then look at the captured console or the returned jobs.
TEST(RunTimeLine, WholeMinutesAndSecondsOfTheElapsedTime) {
  // Fractions are cut, not rounded: 125.9 gives 2 mins 5 secs. A value just below zero counts as
  // 0, while a large negative one has passed midnight and gains 86400: 100 - 86000 is -85900,
  // which becomes 500 seconds, or 8 mins 20 secs.
  const struct {
    double elapsed;
    const char* text;
  } cases[] = {
      {0.0, "Run Time: 0 mins 0 secs"},
      {130.2 - 101, "Run Time: 0 mins 29 secs"},  // started at 100.6, taken as 101
      {59.5, "Run Time: 0 mins 59 secs"},
      {60.0, "Run Time: 1 mins 0 secs"},
      {125.9, "Run Time: 2 mins 5 secs"},
      {3600.0, "Run Time: 60 mins 0 secs"},
      {-0.3, "Run Time: 0 mins 0 secs"},  // start reading rounded up past the end reading
      {-0.99, "Run Time: 0 mins 0 secs"},
      // Across midnight: 23:59:58 to 00:00:05.2 the next day.
      {5.2 - 86398.0, "Run Time: 0 mins 7 secs"},
      {0.4 - 86400.0, "Run Time: 0 mins 0 secs"},  // start rounded up to 86400
      {100.0 - 86000.0, "Run Time: 8 mins 20 secs"},
  };
  for (const auto& c : cases) EXPECT_EQ(runTimeText(c.elapsed), c.text) << c.elapsed;
}

TEST(RunEchomailPhase, SeparatorOnlyWhenImportAndExportBothRun) {
  const struct {
    int16_t flags;
    const char* shown;
  } cases[] = {{1, ""}, {2, ""}, {3, " \n"}};
  for (const auto& c : cases) {
    std::string console;
    RunHost host(&console);
    RunSettings settings;
    settings.actionFlags = c.flags;
    RunContext ctx(host, settings);
    // No areas are set up, so neither phase has a directory to report on and the separator is the
    // only output possible.
    runEchomail(ctx, areaJobs(ctx));
    EXPECT_EQ(console, c.shown) << c.flags;
  }
}

TEST(RunJobs, AreasAreEchoDirectoriesAndTheNetmailDirectoryIsNot) {
  RunHost host;
  RunSettings settings;
  settings.netDir = "C:\\NET\\";
  settings.netBoard = 9;
  RunContext ctx(host, settings);
  // fitToWidth brings directory and tag to the table's fixed widths, so areaJobs has to trim both
  // before they can be used as a path and a name.
  ctx.areaTable = {
      AreaEntry{fitToWidth("C:\\ECHO\\NET", areaDirectoryWidth), fitToWidth("NET_TALK", areaTagWidth), 5, {}, 2},
      AreaEntry{fitToWidth("/echo/local/", areaDirectoryWidth), fitToWidth("LOCAL", areaTagWidth), 212, {}, 3}};
  const std::vector<MailDirectory> areas = areaJobs(ctx);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(areas[0].echo && areas[1].echo);
  EXPECT_EQ(areas[0].directory, "C:\\ECHO\\NET\\");  // blanks cut, the directory rule applied
  EXPECT_EQ(areas[0].tag, "NET_TALK");
  EXPECT_EQ(areas[0].board, 5);
  EXPECT_EQ(areas[1].directory, "/echo/local/");
  EXPECT_EQ(areas[1].tag, "LOCAL");
  EXPECT_EQ(areas[1].board, 212);
  // The netmail job is built from netDir and netBoard in the settings, not from the area table,
  // which is why the list above holds just the two areas.
  const MailDirectory netmail = netmailJob(ctx.settings);
  EXPECT_FALSE(netmail.echo);
  EXPECT_EQ(netmail.directory, "C:\\NET\\");
  EXPECT_EQ(netmail.board, 9);
  EXPECT_EQ(netmail.tag, "");
}

}  // namespace
}  // namespace truvel
