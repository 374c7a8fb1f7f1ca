// Date texts, numbers and words from outside: a message's date never stops
// a run, and the date text written for any packed date is 20 bytes.
#include <cstdlib>
#include <string>

#include "formats/dates.h"
#include "fuzz_support.h"
#include "host/host_error.h"
#include "run/numbers.h"
#include "run/words.h"

using namespace truvel;

namespace {

void checkDateText(const PackedDate& d, const PackedTime& t) {
  std::string text = messageDateText(d, t);
  if (text.size() != 20 || text.back() != '\0') std::abort();
  if (timeText(t).size() != 8) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::asText(data, size);
  PackedDate date;
  PackedTime time;
  parseMessageDate(text, date, time);  // a Failure here is a fault
  checkDateText(date, time);
  packDateOrTime(text);
  if (size >= 6) {
    // Packed values as a damaged base may hold them.
    checkDateText(PackedDate{data[0], data[1], data[2]}, PackedTime{data[3], data[4], data[5]});
  }

  double value = numericValue(text);
  try {
    roundToInt16(value);
  } catch (const Failure& f) {
    if (f.code != code::overflow) std::abort();
  }

  Words words;
  int count = splitWords(words, text);
  if (count < 0 || count > wordSlots) std::abort();
  for (int i = 0; i < wordSlots; ++i) {
    if ((i < count) == words[static_cast<std::size_t>(i)].empty()) std::abort();
    if (words[static_cast<std::size_t>(i)].find_first_of(" \t") != std::string::npos) std::abort();
  }
  return 0;
}
