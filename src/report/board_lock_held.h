// A board's lock kept by another process past the run's wait for it.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace truvel {

/// Thrown where a wait for a board's lock (host::RecordLock over MData.NNN)
/// outlasts its bound, before anything of the call that waited is done.
/// The run stops there as if it were killed. It is no Failure, so no
/// failure's clean-up runs on the way up: nothing is withdrawn, dropped,
/// marked or given up, intents stay; only scopes end (a batch not on the
/// board gives its claims their names back, as it does for any stop). The
/// next run repairs what is left, as after a kill. The run's top tells the
/// sysop (boardLockHeldText) and ends with exit status 3; a caller that
/// waits for the board instead may take it for "try again later".
struct BoardLockHeld : std::exception {
  std::string file;  // the index as the run names it ("base/MData.001")
  int holder = 0;    // the process that held the lock; 0 when unknown
  int seconds = 0;   // how long the run waited for it

  BoardLockHeld(std::string indexFile, int holderPid, int waited)
      : file(std::move(indexFile)), holder(holderPid), seconds(waited) {}
  const char* what() const noexcept override { return "board lock held"; }
};

/// The line for the sysop: "Board lock on base/MData.001 held by process
/// 1234 for 60 seconds; this run stops here." ("by another process" when
/// the holder is unknown); `outcome` in place of "this run stops here.".
std::string boardLockHeldText(const BoardLockHeld& held, std::string_view outcome = "this run stops here.");

}  // namespace truvel
