/*
 * Turns errno values and host faults into failure codes and throws the fatal ones as Failure. A
 * failed call comes in through passedOverOrRaise, which hands back what the run may skip, or
 * through raiseHostFault, which never returns. The exception carries code, call and errno up
 * unchanged, and failureDetailText words them for the sysop. No state is kept between calls.
 */
#include "report/failure_codes.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace truvel {

int failureCodeFor(int err, bool parentMissing) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return parentMissing ? code::pathNotFound : code::fileNotFound;
    case EEXIST:
      return code::fileExists;
    case ENAMETOOLONG:
    case EINVAL:
      return code::badFileName;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENOTDIR:
    case EBUSY:
      return code::accessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return code::diskFull;
    default:
      // EIO and the like: the device failed, as it does for a flush.
      return code::flushFailed;
  }
}

int failureCodeFor(FileResult result) { return failureCodeFor(result.err, result.parentMissing); }

bool isPassedOver(int failureCode) {
  switch (failureCode) {
    case code::fileNotFound:
    case code::fileExists:
    case code::badFileName:
    case code::accessError:
    case code::pathNotFound:
      return true;
    default:
      return false;
  }
}

void raiseFailure(int failureCode) { throw Failure(failureCode); }

void raiseFailure(int failureCode, FailedCall where, int err) { throw Failure(failureCode, std::move(where), err); }

void raiseLimit(int failureCode, std::string limit) {
  Failure failure(failureCode);
  failure.limit = std::move(limit);
  throw failure;
}

namespace {

// What a code means, for a failure that knows nothing more.
std::string codeMeaning(int failureCode) {
  switch (failureCode) {
    case code::overflow:
      return "A number does not fit -32768 to 32767";
    case code::outOfMemory:
      return "Out of memory";
    case code::fileNotOpen:
      return "A file that did not open was used";
    case code::flushFailed:
      return "Stable storage was not reached";
    case code::diskFull:
      return "No space left on device";
    case code::pastEnd:
      return "Input past end of file";
    default:
      return "Failure code " + std::to_string(failureCode);
  }
}

}  // namespace

std::string failureDetailText(const Failure& failure) {
  const FailedCall& call = failure.call;
  // The most specific reason wins: errno first, then what the call fell short of, then the broken
  // limit. An EIO with code 57 thus shows the system's text, not codeMeaning's.
  std::string reason = failure.err != 0         ? std::string(std::strerror(failure.err))
                       : !call.shortOf.empty()  ? call.shortOf
                       : !failure.limit.empty() ? failure.limit
                                                : codeMeaning(failure.code);
  if (call.verb == nullptr) return reason;
  std::string text = std::string("Cannot ") + call.verb;
  if (!call.path.empty()) text += " " + call.path;
  return text + ": " + reason;
}

// Host's questions (host/host_error.h), answered here.

FileResult passedOverOrRaise(FileResult failed, const FailedCall& call) {
  // Success has to be tested apart, because isPassedOver(0) is false. ENOENT becomes 53 or 76 and
  // goes back to the caller; ENOSPC becomes 61 and is thrown.
  const int failureCode = failureCodeFor(failed);
  if (failureCode != 0 && !isPassedOver(failureCode)) raiseFailure(failureCode, call, failed.err);
  return failed;
}

void raiseHostFault(HostFault fault, int err, const FailedCall& call) {
  switch (fault) {
    case HostFault::notOpen:
      raiseFailure(code::fileNotOpen, call, err);
    case HostFault::pastEnd:
      // The errno is dropped here, since a nonzero one would hide `shortOf` in failureDetailText.
      raiseFailure(code::pastEnd, call, 0);
    case HostFault::flushFailed:
      raiseFailure(code::flushFailed, call, err);
    case HostFault::callFailed:
      break;
  }
  // Thrown even for codes that isPassedOver accepts: EACCES ends the call with 75 here, where
  // passedOverOrRaise would return it.
  raiseFailure(failureCodeFor(err), call, err);
}

}  // namespace truvel
