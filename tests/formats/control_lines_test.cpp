// The control lines the toss reads, where they stand and how their words
// are taken.
#include <gtest/gtest.h>

#include "formats/control_lines.h"

using namespace truvel;
using namespace std::string_literals;

// A set counts as eight-bit unless its level rounds to 1 or its name is exactly ASCII or US-ASCII.
// One such line is enough: in the last case CODEPAGE decides although the CHRS line before it
// names a 7-bit set.
TEST(FormatsControlLines, CharacterSetNamed) {
  // The literals are split after \x01 because a hex escape takes every hex digit that follows, and
  // the C of CHRS or CODEPAGE would become part of it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"\x01"
       "CHRS: CP866 2\r",
       true},
      {"\x01"
       "CHRS:CP866 2\r",
       true},
      {"\x01"
       "CHRS: IBMPC 2",
       true},
      {"\x01"
       "CHRS:\r",
       true},  // names no set that is known to be 7-bit
      {"\x01"
       "CODEPAGE: 866\r",
       true},
      {"\x01"
       "CHRS: LATIN-1 1\r",
       false},
      {"\x01"
       "CHRS: ASCII 2\r",
       false},
      {"\x01"
       "CHRS: LATIN-1 1.4\r",
       false},  // a level is read as every number is: rounded
      {"\x01"
       "CHRS: LATIN-1 1.6\r",
       true},
      {"\x01"
       "CHRS: US-ASCII\r\n",
       false},
      {"\x01"
       "CHRS: ascii 2\r",
       true},  // set names are exact
      {"\x01"
       "chrs: CP866 2\r",
       false},
      {"Hi\r\n\x01"
       "CHRS: CP866 2\r",
       true},
      {"Hi \x01"
       "CHRS: CP866 2\r",
       false},  // not at the start of a line
      {"\x01"
       "CHRS: ASCII 1\r\x01"
       "CODEPAGE: 437\r",
       true},
  };
  for (const auto& [text, eightBit] : cases) EXPECT_EQ(namesEightBitSet(text), eightBit) << text;
}

TEST(FormatsControlLines, PointAndZone) {
  EXPECT_TRUE(
      namesPoint("\x01"
                 "TOPT 5\r"));
  // A zero TOPT does not end the search; the later line with 2 still names a point.
  EXPECT_TRUE(
      namesPoint("\x01"
                 "TOPT 0\r\x01"
                 "TOPT 2\r"));
  EXPECT_FALSE(
      namesPoint("\x01"
                 "TOPT 0\r"));
  EXPECT_FALSE(
      namesPoint("\x01"
                 "TOPT\r"));
  EXPECT_FALSE(
      namesPoint("\x01"
                 "TOPT 0.4\r"));  // rounded, as every number read
  // A number too large for a double still counts as a point and not as zero.
  EXPECT_TRUE(
      namesPoint("\x01"
                 "TOPT 1e999\r"));
  // Without the leading \x01 byte the words are ordinary text.
  EXPECT_FALSE(namesPoint("TOPT 5\r"));

  // The destination is the first of the two addresses, so the zone is 2 and not 1.
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL 2:5020/828 1:5020/9696\r"),
            2);
  // The s suffix keeps the NUL in the string; a plain literal would be cut off before it.
  EXPECT_EQ(intlDestinationZone("Hi\r\x01"
                                "INTL 21:1/2 1:1/1\0"s),
            21);
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL 5020/828 5020/9696\r"),
            std::nullopt);
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL :5020/828\r"),
            std::nullopt);
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL -1:5020/828\r"),
            std::nullopt);
  // A zone too large to hold gives no value instead of a wrapped one.
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL 99999999999:5020/828\r"),
            std::nullopt);
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL\r"),
            std::nullopt);
  // The first INTL line decides even when it is empty, unlike TOPT, where a later line can still
  // count.
  EXPECT_EQ(intlDestinationZone("\x01"
                                "INTL \r\x01"
                                "INTL 2:1/1 1:1/1\r"),
            std::nullopt);
  EXPECT_EQ(intlDestinationZone("Hi\r"), std::nullopt);
}
