// Numbers taken from texts and written into texts, trimming, and the caret
// form in which bytes from outside are shown.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace truvel {

/// The value of the number a text begins with (after leading blanks): sign,
/// digits, decimal point, exponent; 0 when the text does not begin with one.
double numericValue(std::string_view text);

/// A whole number as a setting holds it: the text up to a ';', blanks and
/// tabs trimmed, then an optional sign and digits (an empty text is 0);
/// nothing when the text is anything else ("1l", "1.5", "-").
std::optional<double> settingNumber(std::string_view text);

/// Whether `text` is, whole, a number written in `base` (a sign only for a
/// signed `Number`, no blank), as the files this program writes hold them;
/// false for an empty text, any other byte or a value `Number` cannot hold,
/// `value` being unspecified then.
template <class Number>
bool wholeNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

/// Nearest integer, halves to the even neighbour.
double roundHalfEven(double value);

/// The numeric value of a text rounded to the nearest integer, halves to
/// the even neighbour; nothing when that lies beyond a 64-bit integer
/// ("1e999").
std::optional<int64_t> integerValue(std::string_view text);

/// Rounded to a 16-bit integer; nothing when the value does not fit.
std::optional<int16_t> roundedInt16(double value);

/// Decimal digits without sign or leading blank (-5 gives "5").
std::string digits(long long value);

/// The count in digits and the noun that goes with it ("1 second",
/// "2 seconds").
std::string counted(long long count, std::string_view one, std::string_view more);

/// Blanks (only code 32) removed at the ends.
std::string trimBlanks(std::string_view text);
std::string trimTrailingBlanks(std::string_view text);

/// A text from outside as it may be shown on a terminal or in the log:
/// bytes 0x00 to 0x1F as '^' and the byte + 0x40 ("^[" for ESC), 0x7F as
/// "^?"; every other byte unchanged.
std::string caretForm(std::string_view text);

}  // namespace truvel
