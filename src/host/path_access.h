// What this user may do with a path, and who holds the locks on it, asked
// without opening anything for writing, creating anything or taking a lock
// that another program could be kept waiting for.
#pragma once

#include <string>

namespace truvel::host {

struct PathAccess {
  enum class Kind { missing, directory, regularFile, other };
  Kind kind = Kind::missing;
  int err = 0;  // why it could not be looked at, when not simply missing
  bool readable = false;
  bool writable = false;  // by this user, through owner, group or others alike
  long long size = 0;     // a regular file's length
};

/// What `hostPath` is and what this user may do with it (access(2) with
/// the effective ids, so that group ownership counts as the kernel counts
/// it). A link is looked at as what it names.
PathAccess pathAccess(const std::string& hostPath);

/// The system's text for an errno ("Permission denied").
std::string errorText(int err);

/// The process that holds a POSIX record lock over any part of the file,
/// asked with F_GETLK on a read-only descriptor (no lock is taken), asked
/// again until it is given up or `waitSeconds` have passed: its pid, 0 when
/// none holds one (by then), -1 when it cannot be asked (no such file, no
/// locks on this file system).
long recordLockHolder(const std::string& hostPath, double waitSeconds = 0);

/// Whether a live run holds the run lock at `hostPath` (still, after
/// `waitSeconds`), as probeRunLock looks at it; false when there is no such
/// file or it cannot be looked at (nothing is created).
bool flockHeld(const std::string& hostPath, double waitSeconds = 0);

}  // namespace truvel::host
