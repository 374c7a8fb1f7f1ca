// Where the progress of a run goes: the console and the log. The run
// provides it (with its quiet and no-log settings); the phases only say
// what happened.
#pragma once

#include <string_view>

namespace truvel {

class Output {
 public:
  virtual ~Output() = default;
  /// A console text; one that ends in ';' is written without it and
  /// without a line end, so that pieces make one line.
  virtual void say(std::string_view text) = 0;
  /// A log entry.
  virtual void log(std::string_view text) = 0;
  /// Something left for the sysop to look at: shown, logged, and the run
  /// ends with the status that tells so.
  virtual void notice(std::string_view text) = 0;
};

}  // namespace truvel
