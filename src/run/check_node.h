// --check: what a run with the same options would read and do, said on
// the console, with nothing written.
#pragma once

#include <string>
#include <vector>

namespace truvel {

struct RunHost;

/// Checks the node as a run with `words` (the run's own options) would
/// find it; without -I or -E as for both. Returns 0 when nothing is wrong,
/// 3 when a line says what is, 1 when a run could not start at all (the
/// line said; a fatal failure is thrown for the caller to report).
int checkNode(RunHost& host, const std::vector<std::string>& words);

}  // namespace truvel
