/*
 * Words a lock wait that ran out as one line for the sysop, taking a holder of 0 or less as
 * unknown.
 */
#include "report/board_lock_held.h"

#include "text/numbers.h"

namespace truvel {

std::string boardLockHeldText(const BoardLockHeld& held, std::string_view outcome) {
  const std::string by = held.holder > 0 ? "process " + digits(held.holder) : std::string("another process");
  return "Board lock on " + held.file + " held by " + by + " for " + counted(held.seconds, "second", "seconds") + "; " +
         std::string(outcome);
}

}  // namespace truvel
