#include "run/exit_statuses.h"

#include "run/output.h"
#include "run/run_context.h"
#include "text/numbers.h"

namespace truvel {

std::string fatalLogText(const Failure& failure) {
  std::string text = "Fatal Error # " + digits(failure.code);
  text += failure.form == ReportForm::hashLine ? " line # " : " line ";
  text += digits(failure.lineNumber);
  return text;
}

std::string fatalConsoleText(const Failure& failure) { return "Fatal Error # " + digits(failure.code) + "...aborting"; }

void fatalStop(RunContext& ctx, Failure failure) {
  if (failure.form == ReportForm::unset) failure.form = ReportForm::plainLine;
  const std::string detail = failureDetailText(failure);
  try {
    ctx.output.log(fatalLogText(failure));
    ctx.output.log(detail);
  } catch (const Failure& logFailure) {
    // The log itself failed (the same full disk, say): the console lines
    // below still tell the sysop, and standard error why the log has none
    // (when one was named: a failure before KOMBPARM.KMB was read has none).
    if (logFailure.call.verb != nullptr) ctx.console.writeError(failureDetailText(logFailure));
  }
  ctx.output.showWaitingNotices();
  ctx.console.writeLine(fatalConsoleText(failure));
  ctx.console.writeLine(detail);
}

}  // namespace truvel
