// A look at another board's run lock: whether a live run holds it, without
// taking it, making it or waiting for it.
#pragma once

#include <string>

namespace truvel::host {

enum class RunLockState {
  free,        // no process holds it
  held,        // a live process holds it
  absent,      // no such file, or no such directory
  cannotOpen,  // anything else that stops the look (the reason is given)
};

/// Opens the lock file at `hostPath` without creating it, without following
/// a link and without blocking, checks it is a regular file and tries a
/// shared flock that is let go at once. cannotOpen sets `reason` (the
/// system's words, or "not a regular file"). Never throws.
RunLockState probeRunLock(const std::string& hostPath, std::string& reason);

}  // namespace truvel::host
