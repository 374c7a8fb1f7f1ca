// How long a wait for a board's record lock lasts, as the environment sets it.
#include "host/locks.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace truvel::host {
namespace {

TEST(HostLocks, RecordLockWaitIsReadFromTheEnvironmentAndAtLeastOneSecond) {
  struct Case {
    std::optional<std::string> value;  // none: unset
    int seconds;
  };
  // Unset and empty both mean 60, but text that is no number gives 1. Halves go to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4; 1e99 is held at INT_MAX.
  const Case cases[] = {
      {std::nullopt, 60}, {"", 60},  {"5", 5},   {" 7", 7},   {"2.5", 2},    {"3.5", 4},
      {"0", 1},           {"-3", 1}, {"0.4", 1}, {"soon", 1}, {"1e3", 1000}, {"1e99", INT_MAX},
  };
  const char* saved = std::getenv("TRUVEL_BOARD_LOCK_WAIT");
  // The value is copied because setenv may invalidate the pointer from getenv; an empty optional
  // records that it was unset, so the end can restore either state.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("TRUVEL_BOARD_LOCK_WAIT", c.value->c_str(), 1);
    else
      ::unsetenv("TRUVEL_BOARD_LOCK_WAIT");
    EXPECT_EQ(recordLockWait(), c.seconds) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
  if (before)
    ::setenv("TRUVEL_BOARD_LOCK_WAIT", before->c_str(), 1);
  else
    ::unsetenv("TRUVEL_BOARD_LOCK_WAIT");
}

}  // namespace
}  // namespace truvel::host
