// Every console text of the command line, compared line for line.
#include <gtest/gtest.h>

#include "e2e/run_support.h"

namespace {

using namespace run_e2e;
using testing_support::parameterFile;
using testing_support::runTruvel;
using testing_support::TempDir;
using testing_support::writeFile;

// Expected usage screen line for line; only the first line varies. The caller passes the error
// line with the typed words in upper case, so `-Q -D -n/x` has to be given as `-Q -D -N/X`.
std::vector<std::string> usage(const std::string& firstLine) {
  return {firstLine,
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
}

// `lines` is the whole console output, so a case lists the banner and the closing run time line
// itself.
struct CliCase {
  std::vector<std::string> args;
  std::vector<std::string> lines;
  // In these cases 0 means a run with nothing left over, 2 a command line refused before any work,
  // and 3 a run that finished but left something for the sysop.
  int status;
};

// `n` must not be negative: the cast would turn it into a huge count.
std::vector<std::string> repeat(const std::string& s, int n) {
  return std::vector<std::string>(static_cast<std::size_t>(n), s);
}

// Each case gets a fresh directory, so a file left by one run cannot change the listing checked
// for the next. The parameter file names `*` as its log, which means no log, so the strict listing
// below has no log to allow for.
void runCases(const std::vector<CliCase>& cases) {
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
    // The expected outputs end in the fixed `runTimeZero` line, so the clock must not advance by
    // chance during a run.
    auto r = runTruvel(dir.path(), c.args, steadyClock());
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.lines, c.lines) << name;
    // Status 0 and 3 both mean the phases were entered, and such a run leaves its lock file
    // behind. A refused command line (2) stops earlier, and the directory must then hold the
    // parameter file alone.
    const bool ran = c.status == 0 || c.status == 3;
    EXPECT_EQ(testing_support::listDir(dir.path()), testing_support::withRunLock({"KOMBPARM.KMB"}, ran)) << name;
  }
}

// The place of -Q matters: as the first word it drops the banner too, while after -I the banner is
// already out and only the run time line goes missing. Silence does not alter the status, as the
// last case still returns 3. The refused -P prints its hint without the usage text, although -Q is
// also on that line.
TEST(RunCliEcho, BannerQuietAndCaseOfOptions) {
  runCases({
      {{"-I"}, concat(banner, {runTimeZero}), 0},
      {{"-Q", "-I"}, {}, 0},
      {{"-q", "-I"}, {}, 0},
      {{"-I", "-Q"}, banner, 0},   // -Q only silences what follows it
      {{"-QX", "-I"}, banner, 0},  // not exactly -Q, so a banner, but quiet all the same
      // A value as a word of its own is refused, with the form it takes.
      {{"-P", "C:\\X", "-Q", "-I"}, concat(banner, {"Option -P takes its value in the same word: -PC:\\X"}), 2},
      {{"-ic:\\net"}, concat(banner, {runTimeZero}), 0},
      {{"-I", "-Q", "-D", "-X"}, banner, 3},  // the unknown option: left for the sysop, quietly
  });
}

// Echoes come in the order of the options. A directory gets a closing separator of the kind it
// already uses: `/var/ftn/net` gains a slash, `c:\net` a backslash, and `Base`, which has neither,
// a slash. `C:\NET\` already ends in one and stays as it is, and an empty -N stays empty.
TEST(RunCliEcho, EachOptionsEchoWithValuesInTheCaseTyped) {
  // For -F the slash decides: `-F13` has none and prints no line, `-F/5` shows net 0, and
  // `-F-3/-4` loses its minus signs and shows 3/4. A bare `-#` prints no board line either.
  runCases({
      {{"-n/var/ftn/net", "-I"}, concat(banner, {"Net Directory is /var/ftn/net/", runTimeZero}), 0},
      {{"-Nc:\\net", "-I"}, concat(banner, {"Net Directory is c:\\net\\", runTimeZero}), 0},
      {{"-NC:\\NET\\", "-I"}, concat(banner, {"Net Directory is C:\\NET\\", runTimeZero}), 0},
      {{"-N", "-I"}, concat(banner, {"Net Directory is ", runTimeZero}), 0},
      {{"-pBase", "-O/bt/Out", "-oC:\\BT\\OUT", "-I"},
       concat(banner, {"Message Base Directory is Base/", "OutBound Directory is /bt/Out/",
                       "OutBound Directory is C:\\BT\\OUT\\", runTimeZero}),
       0},
      {{"-d", "-S", "-z", "-R", "-l", "-E"},
       concat(banner, {"Not killing messages after importing!", "No Log entries will be generated",
                       "Not Stripping SEEN-BY's from EchoMail", "Private EchoMail allowed",
                       "^a statements will not be removed", runTimeZero}),
       0},
      {{"-F13/990", "-F13", "-F/5", "-I"},
       concat(banner, {"Looking for messages to 1:13/990", "Looking for messages to 1:0/5", runTimeZero}),
       0},
      {{"-F-3/-4", "-I"}, concat(banner, {"Looking for messages to 1:3/4", runTimeZero}), 0},
      {{"-#", "-I"}, concat(banner, {runTimeZero}), 0},
      {{"-aMissing.Bbs", "-I"},
       concat(banner, {"Areas.BBS file is Missing.Bbs", "Unable to find areas file Missing.Bbs",
                       "Cannot open Missing.Bbs: No such file or directory; no echomail in this run.", runTimeZero}),
       3},
  });
}

// What these cases share is that neither -I nor -E is given; an unknown option by itself does not
// bring up the usage text, as the next test shows. The "Unknown option" line keeps the case typed,
// the error line does not. A word without a leading dash or slash, like `y`, appears only in the
// error line.
TEST(RunCliUsage, UnknownOptionsAndMissingActionEndWithTheUsageText) {
  runCases({
      {{"-X"}, concat(banner, concat({"Unknown option '-X' ignored."}, usage("Error in argument(s) '-X'."))), 2},
      {{"-x", "/Path", "y"},
       concat(banner, concat({"Unknown option '-x' ignored.", "Unknown option '/Path' ignored."},
                             usage("Error in argument(s) '-X /PATH Y'."))),
       2},
      {{"-Q"}, usage("Error in argument(s) '-Q'."), 2},
      {{"-Q", "-D", "-n/x"}, usage("Error in argument(s) '-Q -D -N/X'."), 2},
      {{"-#7", "-F1/2"},
       concat(banner, concat({"Looking for messages to 1:1/2"}, usage("Error in argument(s) '-#7 -F1/2'."))),
       2},
      // The areas file is read before the test for -I and -E.
      {{"-Anone"},
       concat(banner, concat({"Areas.BBS file is none", "Unable to find areas file none"},
                             usage("Error in argument(s) '-ANONE'."))),
       2},
  });
}

// Guards against a limit on the number of words and against merging repeats: 12 words in the first
// case, 13 in the second, each with its own echo. Unknown options are reported twice, once as they
// are read and again when the run goes on without them, and they raise the status to 3.
TEST(RunCliUsage, EveryWordIsApplied) {
  runCases({
      {concat(repeat("-Z", 11), {"-I"}),
       concat(banner, concat(repeat("Not Stripping SEEN-BY's from EchoMail", 11), {runTimeZero})), 0},
      {concat(concat({"-I"}, repeat("-R", 10)), {"-X", "-Y"}),
       concat(banner, concat(repeat("Private EchoMail allowed", 10),
                             {"Unknown option '-X' ignored.", "Unknown option '-Y' ignored.",
                              "Option '-X' is unknown; the run goes on without it.",
                              "Option '-Y' is unknown; the run goes on without it.", runTimeZero})),
       3},
  });
}

// The board line follows all the echoes even when -# is the first word, as with `-#7`. A plus sign
// is accepted and not shown: `-#+2` gives #2.
TEST(RunCliNetBoard, ShownAfterTheEchoesWhenNotZero) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // up to the first line of the netmail phase
  } cases[] = {
      {{"-#7", "-I", "-Nnet", "-S"},
       concat(banner, {"Net Directory is net/", "No Log entries will be generated", "Net Board is #7.",
                       "Importing Net Mail to board #7..."})},
      {{"-E", "-#+2", "-Pbase"},
       concat(banner, {"Message Base Directory is base/", "Net Board is #2.", "Exporting Net Mail from board #2..."})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
    testing_support::fs::create_directory(dir / "net");
    // Needed by the export case: a missing base directory ends a netmail export with a fatal
    // report and status 1.
    testing_support::fs::create_directory(dir / "base");
    auto r = runTruvel(dir.path(), c.args, steadyClock());
    EXPECT_EQ(r.status, 0) << c.args[0];
    // Must stop the test here, since the next check steps `c.lines.size()` lines into the output
    // and would run past the end of a shorter one.
    ASSERT_GE(r.lines.size(), c.lines.size()) << r.out;
    EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + static_cast<std::ptrdiff_t>(c.lines.size())),
              c.lines);
  }
}

}  // namespace
