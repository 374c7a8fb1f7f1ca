// The usage text and how a run without work ends.
#include <gtest/gtest.h>

#include "support/e2e_support.h"

using namespace testing_support;

// Starts the program with no arguments and compares its whole console output with the usage text,
// line by line. Such a run ends with status 2, which sets it apart from a fatal stop with status
// 1. No clock is frozen because nothing in this output depends on the time.
TEST(Usage, EmptyCommandLineShowsBannerUsageAndExitsTwo) {
  TempDir dir;
  // The parameter file has to exist: without it the run ends earlier with a different message and
  // never reaches the usage text.
  writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 2, 250, 11, "Op"));
  RunResult r = runTruvel(dir.path(), {});
  EXPECT_EQ(r.status, 2);
  // Lines holding one blank and empty lines are different here. The banner part uses " ", the
  // usage part uses "", and mixing them up fails the comparison.
  std::vector<std::string> expected = {" ",
                                       " ",
                                       testing_support::bannerLine,
                                       " ",
                                       "No command line arguments passed.",
                                       "Usage:",
                                       "",
                                       "TRUVEL [Options...]",
                                       "",
                                       "-AFileName [AREAS.BBS FileName for EchoMail processing]",
                                       "-D [Don't delete messages after tossing...BE CAREFUL!]",
                                       "-E [Export messages]",
                                       "-F [Toss messages for alias net/node following (i.e. -F13/990)]",
                                       "-I [Import messages]",
                                       "-L [Leave ^a statements in EchoMail]",
                                       "-N [<arg> is Net directory]",
                                       "-O [<arg> is outbound directory, i.e. -OC:\\BT\\OUTBOUND\\]",
                                       "-P [<arg> is message base directory]",
                                       "-Q [Quiet the screen...send as first parameter]",
                                       "-R [Private EchoMail allowed]",
                                       "-S [Shut up! (no logfile entries)]",
                                       "-Z [Don't strip SEEN-BY lines from EchoMail]",
                                       "-# [<arg> is number of Net Mail message base]",
                                       "",
                                       "Aborting..."};
  EXPECT_EQ(r.lines, expected);
}
