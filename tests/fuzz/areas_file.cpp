// The areas file: any bytes give a table of at most 213 entries of fixed
// widths, or the one fatal stop the file can cause (a board number that
// does not fit 16 bits, code 6).
#include <cstdlib>

#include "formats/areas_file.h"
#include "fuzz_support.h"
#include "run/failure.h"

using namespace truvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::writeScratch("areas.bbs", fuzz::asText(data, size));
  fuzz::Context c;
  c.run->settings.areasFile = "areas.bbs";
  try {
    readAreasFile(*c.run);
  } catch (const Failure& f) {
    if (f.code != code::overflow) std::abort();
    return 0;
  }
  const auto& table = c.run->areaTable;
  if (table.size() > areaTableCapacity) std::abort();
  if (table.empty() != c.run->settings.areasFile.empty()) std::abort();
  for (const auto& a : table) {
    if (a.directory.size() != areaDirectoryWidth || a.tag.size() != areaTagWidth) std::abort();
    if (a.board < 0 || a.board > highestAreaBoard + 1) std::abort();
  }
  return 0;
}
