/*
 * Sorts the lines of an areas file into a table of areas and a list of lines that could not be
 * used. After the system's line, each line read is skipped, passed over with its number and text,
 * or added. An unusable line does not end the reading, but a board too big for 16 bits or a full
 * table does.
 */
#include "formats/areas_file.h"

#include <string>

#include "host/file.h"
#include "host/file_system.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

// Separates a number out of range from a word that is no number: "-5" and "213" pass, "+" and "x1"
// do not.
bool beginsWithNumber(const std::string& word) {
  const std::size_t digit = word[0] == '-' || word[0] == '+' ? 1 : 0;
  return digit < word.size() && word[digit] >= '0' && word[digit] <= '9';
}

}  // namespace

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
  for (int lineNumber = 2; reader.next(line); ++lineNumber) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    std::vector<std::string> words = splitWords(line, 3);
    auto passOver = [&](bool outOfRange) {
      result.passedOver.push_back(PassedOverLine{lineNumber, line.substr(first), outOfRange});
    };
    if (words.size() < 3) {
      passOver(false);
      continue;
    }
    // The conversion comes before the range test, so 40000 is fatal while 213 is only passed over.
    double value = numericValue(words[0]);
    int16_t board = int16OrOverflow(
        roundedInt16(value), "The board on line " + std::to_string(lineNumber) + " of " + name + " (" + words[0] + ")");
    if (!(value > 0 && value < highestAreaBoard + 1)) {
      passOver(beginsWithNumber(words[0]));
      continue;
    }
    // Tested once the line has proved valid, so a 214th area sets the flag but a trailing comment
    // does not.
    if (result.areas.size() == areaTableCapacity) {
      result.overflowed = true;
      break;
    }
    result.areas.push_back(AreaEntry{fitToWidth(words[1], areaDirectoryWidth), fitToWidth(words[2], areaTagWidth),
                                     board, words[1].size() > areaDirectoryWidth ? words[1] : std::string(),
                                     lineNumber});
  }
  return result;
}

}  // namespace truvel
