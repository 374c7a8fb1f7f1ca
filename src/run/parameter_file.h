// KOMBPARM.KMB: the board's own settings file, read for the log file, the
// sysop's name and alias, and this system's address.
#pragma once

namespace truvel {

struct RunHost;
struct RunSettings;

inline constexpr const char* parameterFileName = "KOMBPARM.KMB";

// Fills the settings it supplies, or ends the run when the file is missing.
void readParameterFile(RunHost& host, RunSettings& settings);

}  // namespace truvel
