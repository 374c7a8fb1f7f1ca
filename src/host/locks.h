// Locks shared with other programs: the run lock that lets one run at a
// time work on a board's directories, and the POSIX record lock over a
// file that co-operating writers (and DOS emulators' file sharing) honour.
#pragma once

#include <string>

#include "host/host_error.h"
#include "host/system.h"

namespace truvel::host {

class File;

/// An exclusive flock on a lock file, created when missing and never
/// deleted, so that every program of the mail cycle can take the same one.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  enum class Outcome { taken, heldByAnother, cannotOpen };
  struct Result {
    Outcome outcome = Outcome::taken;
    std::string reason;  // cannotOpen: the system's text for why ("Permission denied")
  };
  /// Takes the lock, waiting for it up to `waitSeconds`: taken (or already
  /// held through a descriptor this process was started with), held by
  /// another that kept it that long, or cannot open with the reason. A new
  /// lock file gets mode 0660 and the group of its directory, so that every
  /// user of the board can take it and nobody else; one that may not be
  /// written is taken through a read-only descriptor (flock needs no more).
  /// Other failures are fatal.
  Result acquire(const std::string& hostPath, double waitSeconds);

 private:
  // The descriptor the lock is held through: owned_ (closing it releases
  // the flock) or one this process was started with, which stays open.
  int fd_ = -1;
  UniqueFd owned_;
};

/// How long one wait for a record lock may last, in whole seconds:
/// TRUVEL_BOARD_LOCK_WAIT, 60 when unset or empty. A value that does not
/// begin with a number reads as 0, as TRUVEL_LOCK_WAIT does; it is rounded,
/// and anything under 1 waits 1.
int recordLockWait();

/// A write lock (fcntl F_SETLKW) over the whole of an open file, held from
/// its making to the end of its scope. Closing any descriptor of the file
/// releases it as well, so the file must stay open while it is held.
class RecordLock {
 public:
  enum class Outcome {
    taken,
    unsupported,  // a file system without record locks: nothing held, nothing waited for
    heldTooLong,  // another process kept it through the whole wait
  };

  /// Waits for the lock up to `waitSeconds` (at least 1) and takes it. The
  /// wait sleeps in the kernel (F_SETLKW), so that a process giving the
  /// lock up hands it over at once; a timer ends it with SIGALRM, which is
  /// caught (by a handler that does nothing) from the first wait on. Past the wait the outcome is
  /// heldTooLong and holder() the process that held it then. A failure
  /// other than these is fatal.
  RecordLock(const File& file, int waitSeconds);
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  Outcome outcome() const { return outcome_; }
  /// heldTooLong: the process id the system gives for the holder; 0 when
  /// it gives none (the lock given up meanwhile, or held on another host).
  int holder() const { return holder_; }

 private:
  // The File's own descriptor, borrowed: the File owns it, and a second
  // descriptor of the file would not hold a lock of its own.
  int fd_ = -1;
  Outcome outcome_ = Outcome::unsupported;
  int holder_ = 0;
};

/// Who would keep a write lock over the whole of the open file `fd` from
/// being taken (fcntl F_GETLK): 0 when nobody, else the process id the
/// system gives for the holder (0 or less when it gives none); -1 when the
/// system cannot say.
long recordLockHolderOf(int fd);

}  // namespace truvel::host
