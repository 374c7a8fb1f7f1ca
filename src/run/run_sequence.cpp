#include "run/run_sequence.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>

#include "export/scan_board.h"
#include "host/clock.h"
#include "host/locks.h"
#include "import/toss_directory.h"
#include "report/board_lock_held.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"
#include "run/output.h"
#include "run/run_context.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr double secondsPerDay = 86400.0;
constexpr double defaultLockWait = 60.0;

ScanSettings scanSettings(const RunSettings& s) {
  return ScanSettings{.baseDir = s.baseDir, .outboundDir = s.outboundDir, .allowPrivateEcho = s.allowPrivateEcho};
}

// A line that ends the run: on the console also when quiet, and in the log
// when it can be written (standard error says when it cannot).
void sayAndLog(RunContext& ctx, const std::string& line) {
  try {
    ctx.output.log(line);
  } catch (const Failure& logFailure) {
    ctx.console.writeError(failureDetailText(logFailure));
  }
  ctx.console.writeLine(line);
}

void runPhases(RunContext& ctx) {
  const auto& s = ctx.settings;
  const std::vector<MailDirectory> areas = areaJobs(ctx);
  if (s.netBoard != 0) {
    const MailDirectory netmail = netmailJob(ctx.settings);
    if (s.actionFlags & actionImport) tossDirectory(netmail, tossSettings(s), ctx.fs, ctx.output);
    if (s.actionFlags & actionExport) scanBoard(netmail, scanSettings(s), ctx.fs, ctx.output);
    if (!ctx.areaTable.empty()) runEchomail(ctx, areas);
  } else {
    runEchomail(ctx, areas);
  }
}

}  // namespace

TossSettings tossSettings(const RunSettings& s) {
  return TossSettings{.baseDir = s.baseDir,
                      .ourZone = s.ourZone,
                      .ourNet = s.ourNet,
                      .ourNode = s.ourNode,
                      .sysopName = s.sysopName,
                      .sysopAlias = s.sysopAlias,
                      .noKill = s.noKill,
                      .keepSeenBy = s.keepSeenBy,
                      .keepCtrlA = s.keepCtrlA};
}

double runLockWait() {
  const char* value = std::getenv("TRUVEL_LOCK_WAIT");
  if (value == nullptr || *value == '\0') return defaultLockWait;
  double seconds = numericValue(value);
  return seconds > 0 ? seconds : 0.0;
}

std::string runTimeText(double elapsed) {
  // A run that crossed midnight reads a negative difference.
  if (elapsed < -1.0) elapsed += secondsPerDay;
  long long minutes = static_cast<long long>(std::trunc(elapsed / 60.0));
  long long seconds = static_cast<long long>(std::trunc(elapsed)) - 60 * minutes;
  return "Run Time: " + digits(minutes) + " mins " + digits(seconds) + " secs";
}

MailDirectory netmailJob(const RunSettings& s) {
  return MailDirectory{.echo = false, .directory = s.netDir, .board = s.netBoard, .tag = {}};
}

// An echo area whose directory is the netmail directory would put netmail
// in transit for other nodes onto an echo board.
bool usesNetmailDirectory(const RunSettings& s, const MailDirectory& area) {
  if (s.netBoard == 0 && s.netDir.empty()) return false;
  return host::sameDirectory(area.directory, s.netDir);
}

std::vector<MailDirectory> areaJobs(const RunContext& ctx) { return areaJobs(ctx.areaTable); }

std::vector<MailDirectory> areaJobs(const std::vector<AreaEntry>& areaTable) {
  std::vector<MailDirectory> jobs;
  jobs.reserve(areaTable.size());
  for (const AreaEntry& area : areaTable)
    jobs.push_back(MailDirectory{.echo = true,
                                 .directory = applyDirectoryRule(trimBlanks(area.directory)),
                                 .board = area.board,
                                 .tag = trimTrailingBlanks(area.tag)});
  return jobs;
}

void runEchomail(RunContext& ctx, const std::vector<MailDirectory>& areas) {
  const auto flags = ctx.settings.actionFlags;
  auto skipped = [&](const MailDirectory& area) {
    if (!usesNetmailDirectory(ctx.settings, area)) return false;
    ctx.output.notice("Area " + area.tag + " uses the netmail directory " + ctx.settings.netDir + "; skipped.");
    return true;
  };
  // An area whose directory was cut to fit its field is worked on the cut
  // name; where no such directory exists, its messages are not exported
  // into nowhere (the cut was told to the sysop at the start).
  auto cutAway = [&](const MailDirectory& area) {
    for (const AreaEntry& entry : ctx.areaTable)
      if (!entry.wholeDirectory.empty() && entry.board == area.board &&
          applyDirectoryRule(trimBlanks(entry.directory)) == area.directory && !host::isDirectory(area.directory)) {
        ctx.output.notice("Area " + area.tag + " has no directory " + area.directory + "; not exported.");
        return true;
      }
    return false;
  };
  if (flags & actionImport) {
    const TossSettings settings = tossSettings(ctx.settings);
    for (const auto& area : areas)
      if (!skipped(area)) tossDirectory(area, settings, ctx.fs, ctx.output);
    if (flags == actionImport) return;
    ctx.output.say(" ");
  }
  if (flags & actionExport) {
    const ScanSettings settings = scanSettings(ctx.settings);
    for (const auto& area : areas)
      if (!skipped(area) && !cutAway(area)) scanBoard(area, settings, ctx.fs, ctx.output);
  }
}

int runTruvel(RunHost& runHost, const std::vector<std::string>& args) {
  int status = exitNormal;
  RunSettings parsed;
  std::optional<RunContext> run;
  // A failure while the command line is read is reported as the settings
  // read so far ask (a log named, -S seen or not).
  auto context = [&]() -> RunContext& {
    if (!run) run.emplace(runHost, parsed);
    return *run;
  };
  try {
    try {
      const auto startTime = static_cast<int32_t>(roundHalfEven(host::readClock().secondsSinceMidnight));
      const std::string tail = commandTail(args);
      readSettings(runHost, tail, parsed);
      RunContext& ctx = context();
      ctx.startTime = startTime;
      finishCommandLine(ctx, tail);
      // One run at a time works on the board and its directories.
      host::RunLock lock;
      const host::RunLock::Result taken = lock.acquire(runLockName, runLockWait());
      if (taken.outcome != host::RunLock::Outcome::taken) {
        // Nothing was touched: the run ends with what keeps it from working.
        const bool held = taken.outcome == host::RunLock::Outcome::heldByAnother;
        const std::string note = held ? std::string("Another run holds ") + runLockName + "; try again later."
                                      : std::string("Cannot open ") + runLockName + ": " + taken.reason;
        ctx.output.log(note);
        if (held) {
          ctx.output.say(note);
          throw RunEnd{exitTryLater};
        }
        // A run that cannot start says why even when quiet, as a fatal stop does.
        ctx.console.writeLine(note);
        throw RunEnd{exitFatal};
      }
      runPhases(ctx);
      ctx.output.showWaitingNotices();
      ctx.output.say(runTimeText(host::readClock().secondsSinceMidnight - ctx.startTime));
      if (ctx.output.notices() > 0) status = exitLeftForSysop;
    } catch (const std::bad_alloc&) {
      throw Failure(code::outOfMemory);
    }
  } catch (const RunEnd& end) {
    status = end.exitStatus;
    if (!end.line.empty()) sayAndLog(context(), end.line);
  } catch (const BoardLockHeld& held) {
    // Stopped where it waited, as a kill would stop it: the next run
    // finishes what this one left.
    try {
      context().output.notice(boardLockHeldText(held));
      context().output.showWaitingNotices();
    } catch (const Failure&) {
      // The log failed: the console has the line already.
    }
    status = exitLeftForSysop;
  } catch (const Failure& failure) {
    fatalStop(context(), failure);
    status = exitFatal;
  } catch (const std::exception& unexpected) {
    Failure failure(code::flushFailed);
    failure.limit = unexpected.what();
    fatalStop(context(), failure);
    status = exitFatal;
  }
  runHost.console.resetColour();
  runHost.console.flush();
  return status;
}

}  // namespace truvel
