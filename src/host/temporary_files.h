// Temporary files a run writes beside the files it publishes: named by the
// process, so two runs never share one, and swept when their run is gone.
#pragma once

#include <string>

namespace truvel::host {

// ".truvel-<pid>.tmp" in a directory (empty for the current one).
std::string temporaryFileName(const std::string& dir);

// Removes the temporaries of runs that no longer exist (killed half way).
void removeStaleTemporaries(const std::string& dir);

}  // namespace truvel::host
