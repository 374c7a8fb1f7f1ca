// Running the built truvel in a scratch directory and collecting what it said.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

struct RunResult {
  int status = -1;                 // exit status, or 128 + signal
  std::string out;                 // everything written to standard output
  std::vector<std::string> lines;  // `out` split at LF
};

// Runs truvel with `args` in directory `cwd`, with NO_COLOR set and no
// terminal; `extraEnv` holds "NAME=value" entries.
RunResult runTruvel(const fs::path& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {});

// What a run leaves in the board's directory besides its own files: the run
// lock, once the run got as far as asking for it.
std::vector<std::string> withRunLock(std::vector<std::string> names, bool locked);

// The log file's lines without their CR LF, and with the dated prefix
// ("22-Dec-26 14:06  TRUVEL: ") removed from dated entries.
std::vector<std::string> logTexts(const fs::path& logFile);

}  // namespace testing_support
