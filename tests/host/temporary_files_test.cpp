// Temporaries of killed runs are swept; everything else stays.
#include "host/temporary_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// A pid that no process has now.
long deadPid() {
  for (long pid = 4000000; pid > 1000; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
  return 0;
}

}  // namespace

TEST(HostTemporaries, EveryOneButThisProcesssIsRemoved) {
  // Only the holder of the run lock makes temporaries: one of another
  // process id is a dead run's even when that id is in use again.
  TempDir dir;
  const std::string dead = ".truvel-" + std::to_string(deadPid()) + ".tmp";
  const std::string mine = ".truvel-" + std::to_string(::getpid()) + ".tmp";
  const std::string mineOfSeveral = ".truvel-" + std::to_string(::getpid()) + "-3.tmp";
  const std::string reused = ".truvel-1.tmp";  // init never goes away
  const std::string reusedOfSeveral = ".truvel-1-12.tmp";
  for (const auto& name : {dead, mine, mineOfSeveral, reused, reusedOfSeveral, std::string(".truvel-x.tmp"),
                           std::string(".truvel-1-.tmp"), std::string("2.msg")})
    writeFile(dir / name, "x");
  truvel::host::removeStaleTemporaries(dir.str() + "/");
  std::vector<std::string> expected = {mine, mineOfSeveral, ".truvel-x.tmp", ".truvel-1-.tmp", "2.msg"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir.path()), expected);
  EXPECT_EQ(truvel::host::temporaryFileName("a/b/"), "a/b/" + mine);
  EXPECT_EQ(truvel::host::temporaryFileName("a/b/", 3), "a/b/" + mineOfSeveral);
}
