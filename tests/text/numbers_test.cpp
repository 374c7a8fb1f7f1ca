// Numbers read from texts, rounded to 16 bits, and written as digits;
// trimming, and the caret form of bytes from outside.
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "report/failure_codes.h"
#include "report/report_forms.h"

namespace truvel {
namespace {

// Checks the number helpers with tables of inputs and expected results, each row looped over with
// its value put into the failure message. Text becomes a double through numericValue or an
// optional 64-bit integer through integerValue. A double then goes through roundedInt16, whose
// empty result int16OrOverflow turns into a Failure. The tests share no state, so their order does
// not matter.
TEST(TextNumbers, NumericValueTakesTheNumberAtTheStart) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},    {"abc", 0}, {"13", 13},        {"   990", 990}, {"13 ; net", 13}, {"12abc", 12},
      {"-7", -7}, {"+4", 4},  {"  -3.5x", -3.5}, {".5", 0.5},     {"5.", 5},        {".", 0},
      {"-", 0},   {"- 5", 0}, {"1e3", 1000},     {"1.5E2x", 150}, {"2e-1", 0.2},    {"1e", 1},
      {"1e+", 1}, {"1,5", 1}, {"0x10", 0},       {"13/990", 13},  {"\t5", 0},  // only blanks are passed over
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(numericValue(c.text), c.value) << '"' << c.text << '"';
}

// Text without a number gives 0, while a number out of range gives nullopt, so the two stay
// distinct. Ties go to the even neighbour: 14.5 gives 14, 15.5 gives 16. Doubles just below 2^63
// are 1024 apart, hence the bound 2^63 - 1024.
TEST(TextNumbers, IntegerValueIsTheNumberRoundedWithin64Bits) {
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"13 ; net", 13},
      {"14.5", 14},
      {"15.5", 16},
      {"-2.5", -2},
      {"0.4", 0},
      {"1e3", 1000},
      {"9223372036854774784", 9223372036854774784},  // the largest double below 2^63
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"1e300", std::nullopt},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(integerValue(c.text), c.value) << '"' << c.text << '"';
}

// The range applies to the rounded result: -32768.5 is a tie that goes to the even -32768 and
// still fits.
TEST(TextNumbers, RoundsHalfToEvenWithinSixteenBits) {
  const struct {
    double value;
    int16_t rounded;
  } cases[] = {
      {2.5, 2},         {3.5, 4},           {-2.5, -2},         {-3.5, -4},         {0.5, 0},
      {1.5, 2},         {2.4, 2},           {2.6, 3},           {-0.4, 0},          {32767.4, 32767},
      {32766.5, 32766}, {-32768.0, -32768}, {-32768.5, -32768}, {-32767.5, -32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundedInt16(c.value), std::optional<int16_t>(c.rounded)) << c.value;
    EXPECT_EQ(int16OrOverflow(roundedInt16(c.value), "The number"), c.rounded) << c.value;
  }
}

// 32767.5 is a tie between 32767 and the even 32768, so it already overflows; -32768.6 rounds to
// -32769.
TEST(TextNumbers, AValueBeyondSixteenBitsIsOverflowCodeSix) {
  const double tooBig[] = {32767.5,
                           32768,
                           40000,
                           -32768.6,
                           -32769,
                           1e300,
                           std::numeric_limits<double>::infinity(),
                           numericValue("1e999"),
                           numericValue("99999999999999999999")};
  for (double v : tooBig) {
    EXPECT_EQ(roundedInt16(v), std::nullopt) << v;
    try {
      int16OrOverflow(roundedInt16(v), "The number");
      // Reached only if nothing was thrown; without it a missing failure would pass unnoticed, as
      // the checks sit in the catch.
      ADD_FAILURE() << v << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 6) << v;
      EXPECT_EQ(failureDetailText(f), "The number does not fit -32768 to 32767") << v;
    }
  }
}

TEST(TextNumbers, DigitsHaveNoSignAndNoBlank) {
  EXPECT_EQ(digits(0), "0");
  EXPECT_EQ(digits(13), "13");
  EXPECT_EQ(digits(-1), "1");
  EXPECT_EQ(digits(-32768), "32768");
  // This value has no positive counterpart in long long, so a plain negation would overflow.
  EXPECT_EQ(digits(std::numeric_limits<long long>::min()), "9223372036854775808");
}

TEST(TextNumbers, TrimmingRemovesBlanksButNeverTabs) {
  EXPECT_EQ(trimBlanks("  a b  "), "a b");
  EXPECT_EQ(trimBlanks("   "), "");
  EXPECT_EQ(trimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(trimTrailingBlanks("  a  "), "  a");
  // Trimming stops at the tab, so only the blank after it goes.
  EXPECT_EQ(trimTrailingBlanks("a\t "), "a\t");
}

// The character after the caret is the byte with bit 0x40 flipped: 0x01 gives A (0x41), 0x7F gives
// ? (0x3F). The NUL row needs its explicit length 3, or the string would end at "a".
TEST(TextNumbers, CaretFormShowsControlBytesOnly) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x01\x1A\x1F", "^A^Z^_"},
      {"\x1B[31m", "^[[31m"},
      {"\x7F", "^?"},
      {"tab\there\r\n", "tab^Ihere^M^J"},
      {"\x80\xFF^", "\x80\xFF^"},  // high bytes and the caret itself unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(caretForm(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace truvel
