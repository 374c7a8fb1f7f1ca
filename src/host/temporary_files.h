// Names a run gives files for a while: temporaries beside the files it
// publishes, and claims on stored messages it is tossing. Both carry the
// process id, so two runs never share one, and both begin with a dot, so
// no scan for *.MSG takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace truvel::host {

// ".truvel-<pid>.tmp" in a directory (empty for the current one).
std::string temporaryFileName(const std::string& dir);
// ".truvel-<pid>-<k>.tmp": the k-th of several at once.
std::string temporaryFileName(const std::string& dir, unsigned k);

// Removes the temporaries of runs killed half way: every one not made by
// this process (the caller holds the run lock, so no other run is alive).
void removeStaleTemporaries(const std::string& dir);

/// ".truvel-<pid>.claim.<name>": a stored message this run is tossing.
std::string claimName(std::string_view name);

/// The name a claim was made on, when `entry` is the claim of a run that
/// no longer exists; nothing otherwise.
std::optional<std::string> deadRunClaim(std::string_view entry);

}  // namespace truvel::host
