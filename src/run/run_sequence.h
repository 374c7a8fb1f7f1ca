// One run: start-up, the phases the settings select, the run time.
#pragma once

#include <string>
#include <vector>

namespace truvel {

struct RunContext;

// Runs truvel with the given arguments; returns the exit status.
int runTruvel(RunContext& ctx, const std::vector<std::string>& args);

// The echomail phase: every area's import, a separator, every area's export.
void runEchomail(RunContext& ctx);

// The run-time line for an elapsed time in seconds.
std::string runTimeText(double elapsed);

}  // namespace truvel
