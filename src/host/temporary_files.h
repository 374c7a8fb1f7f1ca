// Names a run gives files for a while: temporaries beside the files it
// publishes, and claims on stored messages it is tossing. Both carry the
// process id, so two runs never share one, and both begin with a dot, so
// no scan for *.MSG takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace truvel::host {

/// This process's id, which the names and flags of a run carry for the
/// sysop's eyes.
int processId();

/// The absolute path of the current directory; empty when it has none.
std::string currentDirectory();

// ".truvel-<pid>.tmp" in a directory (empty for the current one).
std::string temporaryFileName(const std::string& dir);
// ".truvel-<pid>-<k>.tmp": the k-th of several at once.
std::string temporaryFileName(const std::string& dir, unsigned k);

// Removes the temporaries of runs killed half way: every one not made by
// this process (the caller holds the run lock, so no other run is alive).
void removeStaleTemporaries(const std::string& dir);

/// ".truvel-<pid>.claim.<name>": a stored message this run is tossing.
std::string claimName(std::string_view name);

/// The name a claim was made on, when `entry` is a claim; nothing
/// otherwise. Only a run holding the run lock makes claims, so every claim
/// that such a run finds is a dead run's, whatever process id it carries
/// (that is for the sysop's eyes).
std::optional<std::string> deadRunClaim(std::string_view entry);

}  // namespace truvel::host
