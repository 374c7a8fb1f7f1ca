// The failure policy's top: a fatal failure ends the run with its report,
// and the exit statuses of a run.
#pragma once

#include <string>

#include "report/failure_codes.h"
#include "report/report_forms.h"

namespace truvel {

struct RunContext;

// Ends the run early without a failure (usage text, missing parameter file,
// the run lock held by another run, a setting that does not read).
struct RunEnd {
  int exitStatus;
  // When not empty: why, shown also when quiet and logged, as a fatal stop's lines are.
  std::string line = {};
};

inline constexpr int exitNormal = 0;
inline constexpr int exitFatal = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitLeftForSysop = 3;
inline constexpr int exitTryLater = 75;  // EX_TEMPFAIL

// The report text of the log entry ("Fatal Error # 62 line 0").
std::string fatalLogText(const Failure& failure);
// The console line ("Fatal Error # 62...aborting").
std::string fatalConsoleText(const Failure& failure);

// Reports a fatal failure in the log (when it can) and on the console.
void fatalStop(RunContext& ctx, Failure failure);

}  // namespace truvel
