// One run: start-up, the run lock, the phases the settings select, the
// run time.
#pragma once

#include <string>
#include <vector>

#include "formats/areas_file.h"
#include "formats/mail_directory.h"
#include "import/prepare_message.h"

namespace truvel {

struct RunContext;
struct RunHost;
struct RunSettings;

inline constexpr const char* runLockName = "truvel.lock";

/// Runs truvel with the given arguments; returns the exit status.
int runTruvel(RunHost& runHost, const std::vector<std::string>& args);

/// The directories of the run from the settings and the area table: the
/// netmail directory (when a netmail board is set) and the echo areas, in
/// table order.
MailDirectory netmailJob(const RunSettings& s);
std::vector<MailDirectory> areaJobs(const RunContext& ctx);
std::vector<MailDirectory> areaJobs(const std::vector<AreaEntry>& areaTable);

/// True for an echo area whose directory is the netmail directory (the
/// same directory, whatever the path says): a run skips it.
bool usesNetmailDirectory(const RunSettings& s, const MailDirectory& area);

/// The toss's settings from the run's.
TossSettings tossSettings(const RunSettings& s);

/// How long a run waits for another to give the run lock up: the seconds
/// TRUVEL_LOCK_WAIT names (0 for a value that is not above 0), 60 when it
/// is unset.
double runLockWait();

/// The echomail phase: every area's import, a separator, every area's export.
void runEchomail(RunContext& ctx, const std::vector<MailDirectory>& areas);

/// The run-time line for an elapsed time in seconds.
std::string runTimeText(double elapsed);

}  // namespace truvel
