// Locks shared with other programs: the run lock that lets one run at a
// time work on a board's directories, and the POSIX record lock over a
// file that co-operating writers (and DOS emulators' file sharing) honour.
#pragma once

#include <string>

#include "host/host_error.h"

namespace truvel::host {

class File;

/// An exclusive flock on a lock file, created when missing and never
/// deleted, so that every program of the mail cycle can take the same one.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Takes the lock, waiting for it up to `waitSeconds`: true when taken
  /// (or already held through a descriptor this process was started with),
  /// false when another holder kept it that long. A lock file that cannot
  /// be created or opened is a fatal failure.
  bool acquire(const std::string& hostPath, double waitSeconds);

 private:
  int fd_ = -1;
  bool owned_ = true;
};

/// A write lock (fcntl F_SETLKW) over the whole of an open file, waited for;
/// released by release() or on destruction. Closing any descriptor of the
/// file releases it as well, so the file must stay open while it is held.
class RecordLock {
 public:
  RecordLock() = default;
  ~RecordLock() { release(); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  /// Waits for and takes the lock; a failure other than an interrupted wait
  /// is fatal.
  void lock(const File& file);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace truvel::host
