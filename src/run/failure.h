// The failure policy: some file failures are passed over, every other
// failure stops the run with a report.
#pragma once

#include <string>
#include <utility>

#include "host/host_error.h"

namespace truvel {

struct RunContext;

// Ends the run early without a failure (usage text, missing parameter file).
struct RunEnd {
  int exitStatus;
};

inline constexpr int exitNormal = 0;
inline constexpr int exitFatal = 1;
inline constexpr int exitUsage = 2;

// Records a passed-over code from an operation that returned one; 0 is success.
void passOver(RunContext& ctx, int failureCode);

// Runs `body`; a failure raised in it that no inner routine has claimed is
// reported in `form` (each routine reports in the form of its own group).
template <class Body>
decltype(auto) inReportForm(ReportForm form, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (Failure& failure) {
    if (failure.form == ReportForm::unset) failure.form = form;
    throw;
  }
}

// The report text of the log entry ("Fatal Error # 62 line 0").
std::string fatalLogText(const Failure& failure);
// The console line ("Fatal Error # 62...aborting").
std::string fatalConsoleText(const Failure& failure);

// Reports a fatal failure in the log (when it can) and on the console.
void fatalStop(RunContext& ctx, Failure failure);

}  // namespace truvel
