// Numbers taken from texts, and numbers written into texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace truvel {

// The value of the number a text begins with (after leading blanks): sign,
// digits, decimal point, exponent; 0 when the text does not begin with one.
double numericValue(std::string_view text);

// Nearest integer, halves to the even neighbour.
double roundHalfEven(double value);

// Rounds to a 16-bit integer; a value that does not fit is failure code 6.
int16_t roundToInt16(double value);

// Decimal digits without sign or leading blank (-5 gives "5").
std::string digits(long long value);

// Blanks (only code 32) removed at the ends.
std::string trimBlanks(std::string_view text);
std::string trimTrailingBlanks(std::string_view text);

}  // namespace truvel
