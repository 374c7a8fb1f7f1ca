// Date texts, numbers and words from outside: a message's date never stops
// a run, the date text written for any packed date is 20 bytes, and the
// caret form of any bytes can be shown.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "formats/dates.h"
#include "fuzz_support.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "text/numbers.h"
#include "text/words.h"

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
  const std::optional<int16_t> rounded = roundedInt16(value);
  try {
    if (int16OrOverflow(rounded, "The number") != *rounded) std::abort();
  } catch (const Failure& f) {
    if (f.code != code::overflow || rounded) std::abort();
  }

  constexpr std::size_t most = 11;
  const std::vector<std::string> words = splitWords(text, most);
  if (words.size() > most) std::abort();
  for (const std::string& word : words)
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) std::abort();
  if (splitWords(text).size() < words.size()) std::abort();

  // The caret form holds no control byte, and only control bytes change.
  const std::string shown = caretForm(text);
  if (shown.size() < text.size()) std::abort();
  for (char ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) std::abort();
  return 0;
}
