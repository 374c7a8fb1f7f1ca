// What one run knows for its whole length: its settings (const once the
// command line is read), the area table, and the host services it works
// through. The phases get their directory and board as parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/areas_file.h"
#include "host/console.h"
#include "host/file_system.h"
#include "run/output.h"

namespace truvel {

struct RunSettings {
  // From KOMBPARM.KMB.
  std::string logFile;
  std::string sysopName;
  int16_t ourZone = 0;
  int16_t ourNet = 0;
  int16_t ourNode = 0;
  std::string sysopAlias;
  // From the command line. Directories are empty or end in a separator.
  std::string baseDir;
  std::string netDir;
  std::string outboundDir;
  std::string areasFile;  // as named; whether it supplied areas is the area table's
  int16_t netBoard = 0;
  int16_t actionFlags = 0;  // 1 import, 2 export
  bool noKill = false;
  bool noLog = false;
  bool quiet = false;
  bool keepSeenBy = false;
  bool allowPrivateEcho = false;
  bool keepCtrlA = false;
  std::vector<std::string> unknownOptions;  // words no option took, told once the run goes on
};

inline constexpr int16_t actionImport = 1;
inline constexpr int16_t actionExport = 2;

// The host services of a run, there before its settings are read.
struct RunHost {
  host::Console console;
  host::FileSystem fs;

  RunHost() = default;
  explicit RunHost(std::string* consoleCapture) : console(consoleCapture) {}
  RunHost(const RunHost&) = delete;
  RunHost& operator=(const RunHost&) = delete;
};

struct RunContext {
  const RunSettings settings;
  std::vector<AreaEntry> areaTable;  // filled once, from the areas file
  int32_t startTime = 0;

  host::Console& console;
  host::FileSystem& fs;
  RunOutput output;

  RunContext(RunHost& host, const RunSettings& parsed)
      : settings(parsed),
        console(host.console),
        fs(host.fs),
        output(host.console, host.fs, OutputSettings{parsed.quiet, parsed.noLog, parsed.logFile}) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
};

}  // namespace truvel
