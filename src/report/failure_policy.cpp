/*
 * Maps errno values and host faults to failure codes and decides which of them end the run.
 * passedOverOrRaise hands tolerable results back to its caller and throws the rest as Failure,
 * while raiseHostFault always throws.
 */
#include "report/failure_policy.h"

#include <cerrno>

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
      return code::other;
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

// Host's questions (host/host_error.h), answered here.

FileResult passedOverOrRaise(FileResult failed) {
  const int failureCode = failureCodeFor(failed);
  // Success needs its own test, as isPassedOver(0) is false. ENOENT gives 53 or 76 and is
  // returned; ENOSPC gives 61 and is thrown.
  if (failureCode != 0 && !isPassedOver(failureCode)) raiseFailure(failureCode);
  return failed;
}

void raiseHostFault(HostFault fault, int err) {
  switch (fault) {
    case HostFault::notOpen:
      raiseFailure(code::fileNotOpen);
    case HostFault::pastEnd:
      raiseFailure(code::pastEnd);
    case HostFault::flushFailed:
      raiseFailure(code::other);
    case HostFault::callFailed:
      break;
  }
  // Only callFailed uses err. With no parentMissing given, ENOENT becomes 53 here, and even a code
  // that isPassedOver accepts is thrown.
  raiseFailure(failureCodeFor(err));
}

}  // namespace truvel
