// KOMBPARM.KMB: any bytes give the settings or one of the fatal stops the
// file can cause (too few lines, code 62; a number beyond 16 bits, code 6;
// a number that does not read, exit 1 with its line).
#include <cstdlib>

#include "fuzz_support.h"
#include "run/exit_statuses.h"
#include "run/parameter_file.h"
#include "run/run_context.h"

using namespace truvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::writeScratch(parameterFileName, fuzz::asText(data, size));
  fuzz::Context c;
  RunSettings s;
  try {
    readParameterFile(*c.host, s);
  } catch (const Failure& f) {
    if (f.code != code::pastEnd && f.code != code::overflow) std::abort();
    return 0;
  } catch (const RunEnd& end) {
    // The file is there: only a number that does not read ends the run,
    // with its line.
    if (end.exitStatus != exitFatal || end.line.empty()) std::abort();
    return 0;
  }
  // A name without a blank gets " ." (an empty one is just " .").
  if (s.sysopName.find(' ') == std::string::npos || s.sysopName.back() == ' ') std::abort();
  if (s.sysopName.front() == ' ' && s.sysopName != " .") std::abort();
  for (const std::string* text : {&s.logFile, &s.sysopAlias})
    if (!text->empty() && (text->front() == ' ' || text->back() == ' ') && *text != s.sysopName) std::abort();
  return 0;
}
