// The failure policy: the failure codes, which of them a run passes over,
// and the one exception that carries a fatal failure from wherever it
// happens up to the top of the run. Host reports errno and its own faults
// (host/host_error.h); this maps them to codes. How a failure is reported
// (its report form) is report/report_forms.h's; the exception only carries it.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "host/host_error.h"

namespace truvel {

// The failure codes the program knows by number.
namespace code {
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int fileNotOpen = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int fileExists = 58;
inline constexpr int diskFull = 61;
inline constexpr int pastEnd = 62;
inline constexpr int badFileName = 64;
inline constexpr int accessError = 75;
inline constexpr int pathNotFound = 76;
inline constexpr int flushFailed = 57;  // stable storage not reached; also what no other code names
}  // namespace code

// Defined, with what each form means, in report/report_forms.h; 0 is "not yet".
enum class ReportForm : int;

struct Failure : std::exception {
  int code = 0;
  int lineNumber = 0;
  ReportForm form{};  // set by the report layer
  // What the sysop is told after the report: where it failed and the
  // system's errno (0 when the code is no system error); or, for a code
  // without either, `limit`: the number and the limit it broke.
  FailedCall call;
  int err = 0;
  std::string limit;

  explicit Failure(int c, int line = 0) : code(c), lineNumber(line) {}
  Failure(int c, FailedCall where, int e) : code(c), call(std::move(where)), err(e) {}
  const char* what() const noexcept override { return "truvel failure"; }
};

/// Maps errno to a failure code (0, done, to 0). `parentMissing` tells ENOENT for a path
/// whose directory is missing (76) from a missing file (53).
int failureCodeFor(int err, bool parentMissing = false);
/// The code of what a call came to (0, done, to 0).
int failureCodeFor(FileResult result);

/// True when what a call came to is that code.
inline bool operator==(FileResult result, int failureCode) { return failureCodeFor(result) == failureCode; }

/// Codes that the run passes over instead of stopping.
bool isPassedOver(int failureCode);

[[noreturn]] void raiseFailure(int failureCode);
/// The same, naming where it failed (and errno, when the system gave one).
[[noreturn]] void raiseFailure(int failureCode, FailedCall where, int err = 0);
/// A code without a system error: `limit` names the number and its limit.
[[noreturn]] void raiseLimit(int failureCode, std::string limit);

/// The line told after a fatal report, in one pattern: "Cannot open
/// basex/MData.001: No such file or directory"; the limit for a code
/// without a system error; what the code means when nothing more is known.
std::string failureDetailText(const Failure& failure);

}  // namespace truvel
