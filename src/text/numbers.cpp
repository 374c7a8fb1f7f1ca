/*
 * Converts between text and numbers, and trims or escapes text. The lenient parser collects the
 * longest numeric prefix into a string for strtod, its helpers passing a cursor along from digits
 * to fraction to exponent. The strict setting parser checks its whole text before handing it to
 * the lenient one. Conversions to integers round first, then test the range, and come back empty
 * instead of wrapping.
 */
#include "text/numbers.h"

#include <cmath>
#include <cstdlib>

namespace truvel {

namespace {

bool isDigitAt(std::string_view text, std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; }

// Appends the digits from text[i] on to `number`; gives how many.
std::size_t takeDigits(std::string_view text, std::size_t& i, std::string& number) {
  const std::size_t from = i;
  while (isDigitAt(text, i)) number.push_back(text[i++]);
  return i - from;
}

// A fraction after the integer part: taken only when either has a digit.
bool takeFraction(std::string_view text, std::size_t& i, std::string& number, bool anyDigit) {
  if (i >= text.size() || text[i] != '.') return anyDigit;
  std::string fraction = ".";
  std::size_t k = i + 1;
  const bool fractionDigits = takeDigits(text, k, fraction) > 0;
  // Cursor and number are untouched on refusal; "5." and ".5" pass, a lone "." does not.
  if (!fractionDigits && !anyDigit) return false;
  number += fraction;
  i = k;
  return true;
}

// An exponent (e, E, d or D, a sign, digits): taken only when whole.
void takeExponent(std::string_view text, std::size_t i, std::string& number) {
  if (i >= text.size() || (text[i] != 'e' && text[i] != 'E' && text[i] != 'd' && text[i] != 'D')) return;
  std::size_t k = i + 1;
  // strtod does not know D as an exponent letter, so it is rewritten: "1.5D2" gives 150. In "12E+"
  // no digit follows, so the exponent is dropped and 12 remains.
  std::string exponent = "e";
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent.push_back(text[k++]);
  if (takeDigits(text, k, exponent) > 0) number += exponent;
}

}  // namespace

double numericValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.push_back(text[i++]);
  const bool anyDigit = takeDigits(text, i, number) > 0;
  // "abc" gives 0 just as "0" does, so a caller that must tell them apart needs settingNumber.
  if (!takeFraction(text, i, number, anyDigit)) return 0.0;
  takeExponent(text, i, number);
  double v = std::strtod(number.c_str(), nullptr);
  // Overflow keeps its sign: "-1e999" gives minus infinity, which the range tests below refuse.
  if (!std::isfinite(v)) return v > 0 ? HUGE_VAL : -HUGE_VAL;
  return v;
}

std::optional<double> settingNumber(std::string_view text) {
  text = text.substr(0, text.find(';'));
  const auto first = text.find_first_not_of(" \t");
  // Blank or comment-only text is 0, but a sign alone is no number.
  if (first == std::string_view::npos) return 0.0;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // Whole numbers only: "12.5" and "1e3" are refused here, though numericValue would take them.
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  return numericValue(text);
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
double roundHalfEven(double value) { return std::nearbyint(value); }

std::optional<int64_t> integerValue(std::string_view text) {
  const double r = roundHalfEven(numericValue(text));
  // -2^63 fits and 2^63 does not; an infinity fails both.
  if (!(r >= -0x1p63 && r < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int16_t> roundedInt16(double value) {
  double r = roundHalfEven(value);
  // Negated so that a NaN fails too. 32767.4 rounds into range; 32767.5 becomes 32768 and is
  // refused.
  if (!(r >= -32768.0 && r <= 32767.0)) return std::nullopt;
  return static_cast<int16_t>(r);
}

std::string digits(long long value) {
  // The sign is dropped: -5 gives "5". Subtracting as unsigned also covers the lowest long long,
  // whose negation would overflow.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  return std::to_string(magnitude);
}

std::string counted(long long count, std::string_view one, std::string_view more) {
  return digits(count) + " " + std::string(count == 1 ? one : more);
}

std::string trimBlanks(std::string_view text) {
  // Trims spaces only; a tab stays.
  auto b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(' ');
  return std::string(text.substr(b, e - b + 1));
}

std::string trimTrailingBlanks(std::string_view text) {
  auto e = text.find_last_not_of(' ');
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(0, e + 1));
}

std::string caretForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      out.push_back('^');
      // Byte 0x01 becomes "^A".
      out.push_back(static_cast<char>(u + 0x40));
    } else if (u == 0x7F) {
      out += "^?";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace truvel
