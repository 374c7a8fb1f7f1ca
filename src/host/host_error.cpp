/*
 * Turns an errno into one of the program's failure codes and divides those codes into ones a run
 * passes over and ones that stop it by throwing Failure.
 */
#include "host/host_error.h"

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

bool isPassedOver(int failureCode) {
  switch (failureCode) {
    case code::fileNotFound:
    case code::fileExists:
    case code::badFileName:
    case code::accessError:
    case code::pathNotFound:
      return true;
    // A full disk ends up here: ENOSPC maps to diskFull, which is not listed above, so
    // passedOverOrThrow throws.
    default:
      return false;
  }
}

void raiseFailure(int failureCode) { throw Failure(failureCode); }

FileResult passedOverOrThrow(int failureCode) {
  // Zero is tested first because isPassedOver lists failures only and would turn success into a
  // throw.
  if (failureCode != 0 && !isPassedOver(failureCode)) raiseFailure(failureCode);
  return FileResult{failureCode};
}

}  // namespace truvel
