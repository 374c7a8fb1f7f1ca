// Colours on a terminal: ANSI sequences, and none with NO_COLOR.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "e2e/run_support.h"

extern char** environ;

namespace {

using namespace run_e2e;
using testing_support::parameterFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct TerminalRun {
  int status = -1;
  std::string out;  // carriage returns the terminal adds are dropped
};

// Runs truvel with a pseudo-terminal as its standard output.
// `noColor` is the NO_COLOR entry to set ("" for none).
TerminalRun runOnTerminal(const fs::path& cwd, const std::vector<std::string>& args, const std::string& noColor) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NO_COLOR=", 9) != 0) env.emplace_back(*e);
  if (!noColor.empty()) env.push_back(noColor);
  for (const auto& e : steadyClock()) env.push_back(e);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = TRUVEL_BINARY;
  std::vector<std::string> copy = args;
  argv.push_back(binary.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  TerminalRun run;
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    for (ssize_t i = 0; i < got; ++i)
      if (buf[i] != '\r') run.out.push_back(buf[i]);
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(RunConsoleColour, BannerAndWarningInColourOnATerminal) {
  TempDir dir;
  writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
  TerminalRun r = runOnTerminal(dir.path(), {"-D", "-I"}, "");
  ASSERT_EQ(r.status, 0) << r.out;
  // Black on bright white for the banner, the line ended in grey on black;
  // bright white on black for the warning; the terminal's own colours at the end.
  EXPECT_EQ(r.out, " \n \n\x1b[30;107m" + testing_support::bannerLine + "\x1b[37;40m\n \n" +
                       "\x1b[97;40mNot killing messages after importing!\n\x1b[37;40m" + runTimeZero + "\n\x1b[0m");
}

TEST(RunConsoleColour, PlainTextWithNoColorEvenOnATerminal) {
  TempDir dir;
  writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
  // Set at all, even to nothing, NO_COLOR means plain text.
  for (const std::string noColor : {"NO_COLOR=1", "NO_COLOR="}) {
    SCOPED_TRACE(noColor);
    TerminalRun r = runOnTerminal(dir.path(), {"-D", "-I"}, noColor);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, " \n \n" + testing_support::bannerLine + "\n \nNot killing messages after importing!\n" +
                         runTimeZero + "\n");
  }
}

TEST(RunConsoleColour, QuietRunWritesNoColourSequences) {
  TempDir dir;
  writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 1, 250, 11, "Op"));
  TerminalRun r = runOnTerminal(dir.path(), {"-Q", "-D", "-I"}, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
