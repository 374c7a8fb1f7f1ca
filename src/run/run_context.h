// What one run knows for its whole length: its settings (read-only once the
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
  std::string areasFile;  // emptied when it supplied no area
  int16_t netBoard = 0;
  int16_t actionFlags = 0;  // 1 import, 2 export
  bool noKill = false;
  bool noLog = false;
  bool quiet = false;
  bool keepSeenBy = false;
  bool allowPrivateEcho = false;
  bool keepCtrlA = false;
};

inline constexpr int16_t actionImport = 1;
inline constexpr int16_t actionExport = 2;

struct RunContext {
  RunSettings settings;
  std::vector<AreaEntry> areaTable;
  int32_t startTime = 0;

  host::Console console;
  host::FileSystem fs;
  RunOutput output{*this};

  RunContext() = default;
  explicit RunContext(std::string* consoleCapture) : console(consoleCapture) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
};

}  // namespace truvel
