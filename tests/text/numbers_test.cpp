// Numbers read from texts, rounded to 16 bits, and written as digits.
#include "run/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host_error.h"

namespace truvel {
namespace {

TEST(RunNumbers, NumericValueTakesTheNumberAtTheStart) {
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

TEST(RunNumbers, RoundsHalfToEvenWithinSixteenBits) {
  const struct {
    double value;
    int16_t rounded;
  } cases[] = {
      {2.5, 2},         {3.5, 4},           {-2.5, -2},         {-3.5, -4},         {0.5, 0},
      {1.5, 2},         {2.4, 2},           {2.6, 3},           {-0.4, 0},          {32767.4, 32767},
      {32766.5, 32766}, {-32768.0, -32768}, {-32768.5, -32768}, {-32767.5, -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(roundToInt16(c.value), c.rounded) << c.value;
}

TEST(RunNumbers, AValueBeyondSixteenBitsIsOverflowCodeSix) {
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
    try {
      roundToInt16(v);
      ADD_FAILURE() << v << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 6) << v;
    }
  }
}

TEST(RunNumbers, DigitsHaveNoSignAndNoBlank) {
  EXPECT_EQ(digits(0), "0");
  EXPECT_EQ(digits(13), "13");
  EXPECT_EQ(digits(-1), "1");
  EXPECT_EQ(digits(-32768), "32768");
  EXPECT_EQ(digits(std::numeric_limits<long long>::min()), "9223372036854775808");
}

TEST(RunNumbers, TrimmingRemovesBlanksButNeverTabs) {
  EXPECT_EQ(trimBlanks("  a b  "), "a b");
  EXPECT_EQ(trimBlanks("   "), "");
  EXPECT_EQ(trimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(trimTrailingBlanks("  a  "), "  a");
  EXPECT_EQ(trimTrailingBlanks("a\t "), "a\t");
}

}  // namespace
}  // namespace truvel
