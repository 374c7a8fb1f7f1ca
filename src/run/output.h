// Console and log output: every progress line of a run goes through these.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console.h"
#include "host/file.h"
#include "host/file_system.h"
#include "report/output.h"

namespace truvel {

// What the output of a run is set to, from its settings.
struct OutputSettings {
  bool quiet = false;   // -Q: nothing on the console
  bool noLog = false;   // -S: no log entries
  std::string logFile;  // from KOMBPARM.KMB; "*" for none
};

// The run's output: the console (silenced by -Q) and the log named by
// KOMBPARM.KMB (silenced by -S or "*").
class RunOutput : public Output {
 public:
  RunOutput(host::Console& console, host::FileSystem& fs, OutputSettings settings)
      : console_(console), fs_(fs), settings_(std::move(settings)) {}
  void say(std::string_view text) override;
  void log(std::string_view text) override;
  void notice(std::string_view text) override;
  /// How many things were left for the sysop so far.
  int notices() const { return notices_; }
  /// Shows the notices that waited for a console line to end, ending it
  /// first: before the run's last lines (the run time, a fatal report).
  void showWaitingNotices();

 private:
  host::Console& console_;
  host::FileSystem& fs_;
  const OutputSettings settings_;
  host::File log_;
  bool logStarted_ = false;
  int notices_ = 0;
  // A notice never joins a line begun with a text ending in ';': it waits
  // until that line ends.
  bool lineOpen_ = false;
  std::vector<std::string> waiting_;
  void showWaiting();
};

// Writes a text to the console: one ending in ';' is written without it and
// without a line end; an empty text writes nothing.
void writeConsoleText(host::Console& console, std::string_view text);

// The dated part of an entry ("05-Jan-89 07:30  TRUVEL: ").
std::string logEntryPrefix(int day, int month, int year, int hour, int minute);

}  // namespace truvel
