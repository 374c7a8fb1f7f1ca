// Console and log output: every progress line of a run goes through these.
#pragma once

#include <string>
#include <string_view>

#include "host/file.h"
#include "report/output.h"

namespace truvel {

struct RunContext;

// The run's output: the console (silenced by -Q) and the log named by
// KOMBPARM.KMB (silenced by -S or "*").
class RunOutput : public Output {
 public:
  explicit RunOutput(RunContext& ctx) : ctx_(ctx) {}
  void say(std::string_view text) override;
  void log(std::string_view text) override;
  void notice(std::string_view text) override;
  /// How many things were left for the sysop so far.
  int notices() const { return notices_; }

 private:
  RunContext& ctx_;
  host::File log_;
  bool logStarted_ = false;
  int notices_ = 0;
};

// Writes to the console unless quiet; a text ending in ';' is written
// without it and without a line end; an empty text writes nothing.
void say(RunContext& ctx, std::string_view text);

// Appends a dated entry to the log, opening and closing it for the entry.
void writeLog(RunContext& ctx, std::string_view text);

// The dated part of an entry ("05-Jan-89 07:30  TRUVEL: ").
std::string logEntryPrefix(int day, int month, int year, int hour, int minute);

}  // namespace truvel
