// Everything one run knows: its settings, the state of the pass, and the
// host services it works through. One object, handed to every procedure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/areas_file.h"
#include "formats/message_base.h"
#include "host/console.h"
#include "host/file_system.h"
#include "run/file_helpers.h"
#include "run/words.h"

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
  std::string areasFile;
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

  // State of the pass.
  bool echoMode = false;
  int16_t baseCount = 0;
  int16_t nextMessageNumber = 0;
  int lastErrorCode = 0;
  bool logStarted = false;
  int32_t startTime = 0;

  std::vector<AreaEntry> areaTable;
  Words commandWords;
  DirectoryScan scan;
  BoardFiles boardFiles;

  host::Console console;
  host::FileSystem fs;

  RunContext() = default;
  explicit RunContext(std::string* consoleCapture) : console(consoleCapture) {}
};

}  // namespace truvel
