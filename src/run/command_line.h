// The command line: options into the settings, with their echoes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace truvel {

struct RunContext;
struct RunHost;
struct RunSettings;

// The command tail: the arguments joined by blanks, leading blanks removed.
std::string commandTail(const std::vector<std::string>& args);

// Appends a separator to a non-empty directory that does not end in one:
// a backslash when it holds backslashes and no slash, a slash otherwise.
std::string applyDirectoryRule(std::string_view value);

// Reads the parameter file, shows the banner and applies every option into
// `settings`, each echoed on the console unless an option before it asked
// for quiet. What was read stays in `settings` when a failure stops it.
void readSettings(RunHost& host, const std::string& tail, RunSettings& settings);

// Reads the areas file the settings name into the area table and says the
// netmail board; ends the run with the usage text when neither import nor
// export was asked for.
void finishCommandLine(RunContext& ctx, const std::string& tail);

// The usage text, first line included, as written to the console.
std::vector<std::string> usageLines(const std::string& tail);

}  // namespace truvel
