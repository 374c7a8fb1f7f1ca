// What host says when a system call fails, and the two questions it puts
// to the program's failure policy. Host knows errno and what it was doing;
// which failures a run passes over, and with which code a run stops, is
// the policy's (report/failure_codes), defined above host.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace truvel {

/// What a call whose failure the run may pass over came to: done, or the
/// errno it failed with. `parentMissing` tells ENOENT for a path whose
/// directory is missing from a missing file.
struct [[nodiscard]] FileResult {
  int err = 0;
  bool parentMissing = false;

  bool done() const { return err == 0; }
  bool missing() const { return err == ENOENT; }
  bool taken() const { return err == EEXIST; }
};

/// What host cannot go on from.
enum class HostFault {
  callFailed,   // a system call failed; its errno says why
  notOpen,      // a read, write or rename on something that did not open
  pastEnd,      // fewer bytes in a file than were asked for
  flushFailed,  // stable storage not reached, whatever errno says
};

/// Where a call failed, for the line that tells the sysop: what host was
/// doing ("open", "write"), on which path, and, when errno says nothing
/// (a file shorter than asked for), what was not there.
struct FailedCall {
  const char* verb = nullptr;  // none: nothing is known of where
  std::string path;
  std::string shortOf;  // "it ends before byte 354"; empty when errno tells

  FailedCall() = default;
  FailedCall(const char* what, std::string on, std::string missing = {})
      : verb(what), path(std::move(on)), shortOf(std::move(missing)) {}
};

/// The failed call as a result when the failure policy passes it over;
/// otherwise throws the run's fatal failure, carrying `call`, and does not
/// return.
FileResult passedOverOrRaise(FileResult failed, const FailedCall& call = {});

/// Throws the run's fatal failure for a fault (`err`: the errno of a
/// failed call; for notOpen, of the opening that failed), carrying `call`.
[[noreturn]] void raiseHostFault(HostFault fault, int err = 0, const FailedCall& call = {});

}  // namespace truvel
