#include "run/run_sequence.h"

#include <cmath>
#include <new>

#include "export/echomail_export.h"
#include "export/netmail_export.h"
#include "host/clock.h"
#include "import/echomail_import.h"
#include "import/netmail_import.h"
#include "run/command_line.h"
#include "run/failure.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

namespace {

constexpr double secondsPerDay = 86400.0;

void runPhases(RunContext& ctx) {
  const auto& s = ctx.settings;
  if (s.netBoard != 0) {
    if (s.actionFlags & actionImport) importNetmail(ctx);
    if (s.actionFlags & actionExport) exportNetmail(ctx);
    if (!s.areasFile.empty()) runEchomail(ctx);
  } else {
    runEchomail(ctx);
  }
}

}  // namespace

std::string runTimeText(double elapsed) {
  // A run that crossed midnight reads a negative difference.
  if (elapsed < -1.0) elapsed += secondsPerDay;
  long long minutes = static_cast<long long>(std::trunc(elapsed / 60.0));
  long long seconds = static_cast<long long>(std::trunc(elapsed)) - 60 * minutes;
  return "Run Time: " + digits(minutes) + " mins " + digits(seconds) + " secs";
}

void runEchomail(RunContext& ctx) {
  ctx.echoMode = true;
  const auto flags = ctx.settings.actionFlags;
  if (flags & actionImport) {
    for (std::size_t i = 0; i < ctx.areaTable.size(); ++i) importArea(ctx, ctx.areaTable[i]);
    if (flags == actionImport) return;
    say(ctx, " ");
  }
  if (flags & actionExport) {
    for (std::size_t i = 0; i < ctx.areaTable.size(); ++i) exportArea(ctx, ctx.areaTable[i]);
  }
}

int runTruvel(RunContext& ctx, const std::vector<std::string>& args) {
  int status = exitNormal;
  try {
    try {
      ctx.startTime = static_cast<int32_t>(roundHalfEven(host::readClock().secondsSinceMidnight));
      parseCommandLine(ctx, commandTail(args));
      for (auto& w : ctx.commandWords) w.clear();
      runPhases(ctx);
      say(ctx, runTimeText(host::readClock().secondsSinceMidnight - ctx.startTime));
    } catch (const std::bad_alloc&) {
      throw Failure(7);  // out of memory
    }
  } catch (const RunEnd& end) {
    status = end.exitStatus;
  } catch (const Failure& failure) {
    fatalStop(ctx, failure);
    status = exitFatal;
  } catch (const std::exception&) {
    fatalStop(ctx, Failure(code::other));
    status = exitFatal;
  }
  ctx.console.resetColour();
  ctx.console.flush();
  return status;
}

}  // namespace truvel
