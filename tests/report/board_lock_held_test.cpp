// The sysop's line for a board lock held past the run's wait.
#include "report/board_lock_held.h"

#include <gtest/gtest.h>

namespace truvel {
namespace {

TEST(BoardLockHeld, TheLineNamesTheFileTheHolderAndTheWait) {
  const struct {
    int holder;
    int seconds;
    const char* line;
  } cases[] = {
      {1234, 60, "Board lock on base/MData.001 held by process 1234 for 60 seconds; this run stops here."},
      {7, 1, "Board lock on base/MData.001 held by process 7 for 1 second; this run stops here."},
      {0, 60, "Board lock on base/MData.001 held by another process for 60 seconds; this run stops here."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(boardLockHeldText(BoardLockHeld("base/MData.001", c.holder, c.seconds)), c.line);
}

}  // namespace
}  // namespace truvel
