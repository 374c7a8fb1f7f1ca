// The command line: options into the settings, with their echoes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace truvel {

struct RunContext;

// The command tail: the arguments joined by blanks, leading blanks removed.
std::string commandTail(const std::vector<std::string>& args);

// Appends a separator to a non-empty directory that does not end in one:
// a backslash when it holds backslashes and no slash, a slash otherwise.
std::string applyDirectoryRule(std::string_view value);

// Reads the parameter file, shows the banner, applies every option and
// reads the areas file; ends the run with the usage text when neither
// import nor export was asked for.
void parseCommandLine(RunContext& ctx, const std::string& tail);

// The usage text, first line included, as written to the console.
std::vector<std::string> usageLines(const std::string& tail);

}  // namespace truvel
