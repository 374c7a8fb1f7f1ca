// The long options: words of their own, taken wherever they stand on the
// command line. Each is an entry of one table, which --help lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

namespace host {
class Console;
}

struct LongOption {
  std::string_view word;     // "--help"
  std::string_view summary;  // its line in --help
  // For an option that ends the run before KOMBPARM.KMB is read: shows
  // what it shows and gives the exit status. Nothing for one that the
  // run's settings take.
  int (*endRun)(host::Console& console) = nullptr;
};

/// The long option a word names, or nullptr.
const LongOption* findLongOption(std::string_view word);

/// When a word of `args` names a long option that ends the run, runs the
/// first such and gives its exit status; nothing otherwise.
std::optional<int> runEndingLongOption(host::Console& console, const std::vector<std::string>& args);

/// What --help shows: the usage text without the lines about a wrong
/// command line, the forms the options take here, the long options.
std::vector<std::string> helpLines();

}  // namespace truvel
