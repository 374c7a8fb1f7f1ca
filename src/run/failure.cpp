/*
 * Words a fatal failure for the log and the console and writes both. fatalStop writes its console
 * line directly, so quiet does not hide it.
 */
#include "run/failure.h"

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
  try {
    ctx.output.log(fatalLogText(failure));
  } catch (const Failure&) {
    // The log itself failed: the console line below still tells the sysop.
  }
  ctx.console.write(fatalConsoleText(failure));
  ctx.console.endLine();
}

}  // namespace truvel
