// The areas file: any bytes give a table of at most 213 entries of fixed
// widths, or the one fatal stop the file can cause (a board number that
// does not fit 16 bits, code 6).
#include <cstdlib>

#include "formats/areas_file.h"
#include "fuzz_support.h"
#include "report/failure_codes.h"

using namespace truvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::writeScratch("areas.bbs", fuzz::asText(data, size));
  fuzz::Context c;
  AreasFile file;
  try {
    file = readAreasFile(c.host->fs, "areas.bbs");
  } catch (const Failure& f) {
    if (f.code != code::overflow) std::abort();
    return 0;
  }
  const auto& table = file.areas;
  if (table.size() > areaTableCapacity) std::abort();
  if (file.outcome != AreasFile::Outcome::read && (!table.empty() || file.overflowed)) std::abort();
  if (file.overflowed && table.size() != areaTableCapacity) std::abort();
  for (const auto& a : table) {
    if (a.directory.size() != areaDirectoryWidth || a.tag.size() != areaTagWidth) std::abort();
    if (a.board < 0 || a.board > highestAreaBoard + 1) std::abort();
  }
  return 0;
}
