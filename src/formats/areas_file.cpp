/*
 * Lines of the areas file become fixed-width table entries in file order; a missing or too short
 * file returns early with an empty list and its outcome set.
 */
#include "formats/areas_file.h"

#include "host/file.h"
#include "host/file_system.h"
#include "report/failure.h"
#include "report/failure_policy.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

AreasFile readAreasFile(host::FileSystem& fs, const std::string& name) {
  AreasFile result;
  if (name.empty() || !fs.exists(name)) {
    result.outcome = AreasFile::Outcome::missing;
    return result;
  }
  host::File file;
  (void)file.open(fs.resolve(name), host::OpenMode::read);
  if (file.length() < 3) {
    result.outcome = AreasFile::Outcome::bad;
    return result;
  }
  host::LineReader reader(file);
  std::string line;
  reader.next(line);  // the system's own line
  while (reader.next(line)) {
    std::vector<std::string> words = splitWords(line, 3);
    if (words.size() < 3) continue;
    double value = numericValue(words[0]);
    // Converted before the range test, so a number beyond 16 bits, such as 40000, is fatal rather
    // than passed over.
    int16_t board = int16OrOverflow(roundedInt16(value));
    if (!(value > 0 && value < highestAreaBoard + 1)) continue;
    // Tested only when another valid area turns up: exactly 213 areas leave the flag clear, the
    // 214th sets it.
    if (result.areas.size() == areaTableCapacity) {
      result.overflowed = true;
      break;
    }
    result.areas.push_back(AreaEntry{fitToWidth(words[1], areaDirectoryWidth), fitToWidth(words[2], areaTagWidth),
                                     board, words[1].size() > areaDirectoryWidth ? words[1] : std::string()});
  }
  return result;
}

}  // namespace truvel
