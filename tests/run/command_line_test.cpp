// Options into settings: the directory rule, case, and how values combine.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include "run/exit_statuses.h"
#include "run/run_context.h"
#include "run/run_fixture.h"

namespace truvel {
namespace {

using testing_support::TempDir;

// Checks how command line words become run settings: the separator rule for directories, the
// joining of words into one tail, and the reading of options from that tail. The option tests go
// through parse, which writes a parameter file into a temporary directory, reads the settings from
// it and the tail, then builds a context and finishes the command line there. An early end of the
// run comes back as an exit status, while a Failure passes through to the calling test.
TEST(RunDirectoryRule, AppendsTheSeparatorTheValueUses) {
  // A backslash is added only when the value holds a backslash and no slash; otherwise a slash is
  // added, so C: becomes C:/. An empty value stays empty.
  const struct {
    const char* value;
    const char* dir;
  } cases[] = {
      {"", ""},
      {"C:\\NET", "C:\\NET\\"},
      {"C:\\NET\\", "C:\\NET\\"},
      {"c:\\net", "c:\\net\\"},
      {"/var/ftn/net", "/var/ftn/net/"},
      {"/var/ftn/net/", "/var/ftn/net/"},
      {"net", "net/"},
      {"C:", "C:/"},
      {"a\\b/c", "a\\b/c/"},  // a slash anywhere: the slash form
      {"a/b\\", "a/b\\"},     // already ends in a separator
      {"\\", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(applyDirectoryRule(c.value), c.dir) << c.value;
}

TEST(RunCommandLine, TailJoinsTheArgumentsWithoutLeadingBlanks) {
  EXPECT_EQ(commandTail({}), "");
  EXPECT_EQ(commandTail({"-I", "-n/Var"}), "-I -n/Var");
  EXPECT_EQ(commandTail({"", " -Q", "-I"}), "-Q -I");
  EXPECT_EQ(usageLines("").front(), "No command line arguments passed.");
  // The usage text quotes the tail in upper case, so the /Path given here comes back as /PATH.
  EXPECT_EQ(usageLines("-x /Path").front(), "Error in argument(s) '-X /PATH'.");
  EXPECT_EQ(usageLines("x").size(), 21u);
}

struct Parsed {
  int exitStatus = -1;  // -1 when parsing returned to the run
  RunSettings settings;
  std::size_t areas = 0;  // in the area table
};

Parsed parse(const std::vector<std::string>& args) {
  TempDir dir;
  // The zone, net and node written here, 2, 250 and 11, are what the tests expect wherever no -F
  // option replaces them.
  testing_support::writeFile(dir / "KOMBPARM.KMB", testing_support::parameterFile("*", "Board Op", 2, 250, 11, "Op"));
  // Declared after dir, so it is destroyed first and the process has left the directory before dir
  // goes away.
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunHost host(&console);
  Parsed p;
  const std::string tail = commandTail(args);
  try {
    readSettings(host, tail, p.settings);
    RunContext ctx(host, p.settings);
    finishCommandLine(ctx, tail);
    // The context ends with this block, so the size is taken while the table still exists.
    p.areas = ctx.areaTable.size();
  } catch (const RunEnd& end) {
    p.exitStatus = end.exitStatus;
  }
  return p;
}

TEST(RunCommandLine, OptionsSetTheirFields) {
  Parsed p = parse({"-i", "-e", "-p/bbs/Base", "-NC:\\Net", "-o/out/", "-AAreas.Bbs", "-d", "-s", "-z", "-r", "-l"});
  ASSERT_EQ(p.exitStatus, -1);
  const RunSettings& s = p.settings;
  Parsed more = parse({"-#7", "-F13/990", "-q", "-I"});
  ASSERT_EQ(more.exitStatus, -1);
  const RunSettings& m = more.settings;
  // -i contributes 1 and -e contributes 2, hence 3; the second parse has only -I and ends at 1.
  EXPECT_EQ(s.actionFlags, 3);
  EXPECT_EQ(s.baseDir, "/bbs/Base/");
  EXPECT_EQ(s.netDir, "C:\\Net\\");
  EXPECT_EQ(s.outboundDir, "/out/");
  EXPECT_EQ(s.areasFile, "Areas.Bbs");  // named, but missing: the area table stays empty
  EXPECT_EQ(p.areas, 0u);
  EXPECT_TRUE(s.noKill && s.noLog && s.keepSeenBy && s.allowPrivateEcho && s.keepCtrlA);
  EXPECT_FALSE(s.quiet || m.noKill || m.noLog || m.keepSeenBy || m.allowPrivateEcho || m.keepCtrlA);
  EXPECT_EQ(s.sysopAlias, "Op");  // the parameter file was read first
  EXPECT_TRUE(m.quiet);
  EXPECT_EQ(m.actionFlags, 1);
  EXPECT_EQ(m.netBoard, 7);
  EXPECT_EQ((std::vector<int>{m.ourZone, m.ourNet, m.ourNode}), (std::vector<int>{2, 13, 990}));
}

TEST(RunCommandLine, LaterValuesWinAndFlagsAccumulate) {
  // Flags combine as bits, not as a sum: -ic:\net, -Ea and -I give 3, not 4. An empty value still
  // counts as the later one: -N after -Nfirst clears the directory, and -F/5 sets the net to 0
  // instead of leaving 250.
  const struct {
    std::vector<std::string> args;
    int netBoard, net, node, flags;
    std::string netDir;
  } cases[] = {
      {{"-#3", "-#5", "-I"}, 5, 250, 11, 1, ""},
      {{"-#7", "-#", "-E"}, 0, 250, 11, 2, ""},  // -# alone is board 0
      {{"-#+2", "-I"}, 2, 250, 11, 1, ""},
      {{"-#4;x", "-I"}, 4, 250, 11, 1, ""},
      {{"-F13", "-I"}, 0, 250, 11, 1, ""},  // no slash: ignored
      {{"-F/5", "-I"}, 0, 0, 5, 1, ""},
      {{"-F1/2;3", "-I"}, 0, 1, 2, 1, ""},  // a value is cut at a semicolon
      {{"-F13/990", "-F14/1", "-I"}, 0, 14, 1, 1, ""},
      {{"-ic:\\net", "-Ea", "-I"}, 0, 250, 11, 3, ""},  // -I and -E ignore the rest of the word
      {{"-Nfirst", "-N", "-I"}, 0, 250, 11, 1, ""},
      {{"-N/one", "-n/Two", "-I"}, 0, 250, 11, 1, "/Two/"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    std::string name = commandTail(c.args);
    ASSERT_EQ(p.exitStatus, -1) << name;
    EXPECT_EQ(p.settings.netBoard, c.netBoard) << name;
    EXPECT_EQ(p.settings.ourNet, c.net) << name;
    EXPECT_EQ(p.settings.ourNode, c.node) << name;
    EXPECT_EQ(p.settings.ourZone, 2) << name;  // only the parameter file sets the zone
    EXPECT_EQ(p.settings.actionFlags, c.flags) << name;
    EXPECT_EQ(p.settings.netDir, c.netDir) << name;
  }
}

// The limits are those of a signed 16-bit number: 40000 and 32768 lie above 32767, and -32769 lies
// below -32768.
TEST(RunCommandLine, OverflowInANumberIsCodeSix) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-#40000", "-I"}, {"-F13/32768", "-I"}, {"-F-32769/1", "-I"}}) {
    try {
      parse(args);
      ADD_FAILURE() << commandTail(args);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 6) << commandTail(args);
    }
  }
}

}  // namespace
}  // namespace truvel
