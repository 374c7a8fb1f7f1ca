// Failure codes and the one exception type that carries a fatal failure
// from wherever it happens up to the top of the run.
#pragma once

#include <exception>

namespace truvel {

// The failure codes the program knows by number.
namespace code {
inline constexpr int overflow = 6;
inline constexpr int fileNotOpen = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int fileExists = 58;
inline constexpr int diskFull = 61;
inline constexpr int pastEnd = 62;
inline constexpr int badFileName = 64;
inline constexpr int accessError = 75;
inline constexpr int pathNotFound = 76;
inline constexpr int other = 57;
}  // namespace code

enum class ReportForm { unset, groupA, groupB };

struct Failure : std::exception {
  int code = 0;
  int lineNumber = 0;
  ReportForm form = ReportForm::unset;

  explicit Failure(int c, int line = 0) : code(c), lineNumber(line) {}
  const char* what() const noexcept override { return "truvel failure"; }
};

// Maps errno to a failure code. `parentMissing` tells ENOENT for a path
// whose directory is missing (76) from a missing file (53).
int failureCodeFor(int err, bool parentMissing = false);

// Codes that the run passes over instead of stopping.
bool isPassedOver(int failureCode);

[[noreturn]] void raiseFailure(int failureCode);

}  // namespace truvel
