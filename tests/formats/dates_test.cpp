// Dates and times: the date text of stored messages in both forms, the
// packed bytes, the weekday count and the century of a year byte.
#include <gtest/gtest.h>

#include <ostream>

#include "formats/dates.h"

using namespace truvel;

namespace truvel {
static std::ostream& operator<<(std::ostream& os, const PackedDate& d) {
  return os << "(" << int(d.month) << "," << int(d.day) << "," << int(d.year) << ")";
}
static std::ostream& operator<<(std::ostream& os, const PackedTime& t) {
  return os << "(" << int(t.hour) << "," << int(t.minute) << "," << int(t.second) << ")";
}
}  // namespace truvel

namespace {

struct DateCase {
  std::string text;
  PackedDate date;
  PackedTime time;
};

void expectParsed(const std::vector<DateCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    PackedDate date{9, 9, 9};
    PackedTime time{9, 9, 9};
    parseMessageDate(c.text, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
}

}  // namespace

TEST(FormatsDates, ParsesBothFormsOfTheMessageDate) {
  expectParsed({
      {"14 Mar 89  09:05:30", {3, 14, 89}, {9, 5, 30}},
      {"Tue 14 Mar 89 09:05", {3, 14, 89}, {9, 5, 0}},
      {"Fri 14 Mar 89 09:05", {3, 14, 89}, {9, 5, 0}},   // the weekday named is not checked
      {"14 Mar 89  09:05", {3, 14, 89}, {9, 5, 5}},      // seconds from the word's last two characters
      {"tue 14 Mar 89 09:05", {14, 1, 0}, {89, 0, 89}},  // not a weekday: read day first
      {"14 MAR 89  09:05:30", {0, 14, 89}, {9, 5, 30}},
      {"14 3 89  09:05:30", {3, 14, 89}, {9, 5, 30}},
      {"00 Mar 89  09:05:30", {3, 1, 89}, {9, 5, 30}},
      {"xx Mar 89  09:05:30", {3, 1, 89}, {9, 5, 30}},
      {"14 Mar 89  9:05:30", {3, 14, 89}, {9, 5, 30}},
      {"14\tDec\t26\t23:59:59", {12, 14, 26}, {23, 59, 59}},
      {"", {0, 1, 0}, {0, 0, 0}},
      {std::string(20, '\0'), {0, 1, 0}, {0, 0, 0}},
      {std::string("Sat 07 Jan 89 07:30\0", 20), {1, 7, 89}, {7, 30, 0}},
      {std::string("\0"
                   "14 Mar 89  09:05:30",
                   20),
       {3, 14, 89},
       {9, 5, 30}},                                        // a NUL counts as a blank
      {"14.5 Mar 89  09:05:30", {3, 14, 89}, {9, 5, 30}},  // halves to the even neighbour
      {"15.5 Mar 89  09:05:30", {3, 16, 89}, {9, 5, 30}},
  });
}

// The ISO form is taken only when the whole text is that form and in
// range; any other text is read by the words, as before.
TEST(FormatsDates, ReadsTheIsoFormOnlyWhenExact) {
  expectParsed({
      {"2012-04-19 19:51:02", {4, 19, 12}, {19, 51, 2}},
      {"2012-04-19T19:51", {4, 19, 12}, {19, 51, 0}},
      {"1989-03-14 09:05:30+02:00", {3, 14, 89}, {9, 5, 30}},
      {"1989-03-14 09:05:30+0200", {3, 14, 89}, {9, 5, 30}},
      {"1989-03-14 09:05-05:00", {3, 14, 89}, {9, 5, 0}},
      {"1989-03-14 09:05-05", {3, 14, 89}, {9, 5, 0}},
      {std::string("2099-12-31 23:59Z  \0\0", 21), {12, 31, 99}, {23, 59, 0}},
      {"2012-04-19  19:51:02", {19, 0, 0}, {0, 0, 0}},  // two blanks: the words' rules
      {" 2012-04-19 19:51:02", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19t19:51:02", {0, 0, 0}, {0, 0, 0}},
      {"2012-4-19 19:51:02", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:51:2", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:51:02+020", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:51:02+02:", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:51:02 x", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:51:60", {19, 0, 0}, {0, 0, 0}},
      {"2012-00-19 19:51:02", {19, 0, 0}, {0, 0, 0}},
      {"2012-04-31 19:51:02", {19, 0, 0}, {0, 0, 0}},
      {"2000-02-30 00:00:00", {0, 0, 0}, {0, 0, 0}},
      {"1900-02-29 00:00:00", {0, 0, 0}, {0, 0, 0}},
      {"2012-04-19 24:00:00", {24, 0, 0}, {0, 0, 0}},
      {"2012-04-19 19:60:00", {19, 0, 0}, {0, 0, 0}},
  });
}

TEST(FormatsDates, ValuesThatDoNotFitAByteNeverStopTheRun) {
  expectParsed({
      {"14 Mar 1989  09:05:30", {3, 14, 89}, {9, 5, 30}},
      {"Tue 22 Dec 2026 23:59", {12, 22, 26}, {23, 59, 0}},
      {"14 Mar 256  09:05:30", {3, 14, 56}, {9, 5, 30}},
      {"14 Mar 255  09:05:30", {3, 14, 255}, {9, 5, 30}},
      {"14 Mar -89  09:05:30", {3, 14, 0}, {9, 5, 30}},
      {"14 Mar 1e999  09:05:30", {3, 14, 0}, {9, 5, 30}},
      {"300 Mar 89  09:05:30", {3, 0, 89}, {9, 5, 30}},
      {"-5 Mar 89  09:05:30", {3, 1, 89}, {9, 5, 30}},  // below 1 is day 1 before any packing
      {"14 300 89  09:05:30", {0, 14, 89}, {9, 5, 30}},
      {"14 -3 89  09:05:30", {0, 14, 89}, {9, 5, 30}},
      {"14 Mar 89  -1:-5:-9", {3, 14, 89}, {0, 0, 0}},
  });
}

// The board shows months 1 to 12, the days of the month, a year byte up to
// 199 (2099) and a time of day; anything else is no date to it.
TEST(FormatsDates, BoardDatesStayInsideTheBoardsRanges) {
  const std::vector<std::tuple<PackedDate, PackedTime, bool>> cases = {
      {{3, 14, 89}, {9, 5, 30}, true},   {{1, 1, 0}, {0, 0, 0}, true},     {{12, 31, 99}, {23, 59, 59}, true},
      {{2, 29, 23}, {0, 0, 0}, true},    {{0, 1, 0}, {0, 0, 0}, false},  // an empty date field
      {{19, 0, 0}, {0, 0, 0}, false},                                    // 2012-04-19  19:51:02
      {{13, 1, 0}, {0, 0, 0}, false},    {{4, 31, 12}, {0, 0, 0}, false},  {{2, 30, 12}, {0, 0, 0}, false},
      {{3, 0, 89}, {9, 5, 30}, false},   {{3, 14, 100}, {9, 5, 30}, true}, {{3, 14, 199}, {9, 5, 30}, true},
      {{3, 14, 200}, {9, 5, 30}, false}, {{3, 14, 89}, {24, 0, 0}, false}, {{3, 14, 89}, {9, 60, 0}, false},
      {{3, 14, 89}, {9, 5, 60}, false},
  };
  for (const auto& [date, time, shown] : cases) {
    EXPECT_EQ(isBoardDate(date, time), shown) << date << " " << time;
  }
}

TEST(FormatsDates, PacksFixedPositionsOfDateAndTimeTexts) {
  EXPECT_EQ(packDateOrTime("12-22-2026"), (std::array<uint8_t, 3>{12, 22, 26}));
  EXPECT_EQ(packDateOrTime("23:59:59"), (std::array<uint8_t, 3>{23, 59, 59}));
  EXPECT_EQ(packDateOrTime("09:05:00"), (std::array<uint8_t, 3>{9, 5, 0}));
  EXPECT_EQ(packDateOrTime("89"), (std::array<uint8_t, 3>{89, 0, 89}));
  EXPECT_EQ(packDateOrTime(""), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(FormatsDates, WeekdayCountsFrom1989AndKnowsEarlierYears) {
  struct Case {
    int year, month, day, weekday;
  };
  for (const Case& c : {
           Case{1989, 1, 1, 1},
           Case{1989, 1, 7, 7},
           Case{1989, 3, 14, 3},
           Case{1992, 2, 29, 7},
           Case{1992, 3, 1, 1},
           Case{2026, 12, 22, 3},
           Case{2000, 1, 1, 7},
           Case{2000, 2, 29, 3},
           Case{1999, 12, 31, 6},
           Case{2079, 12, 31, 1},
           Case{2155, 7, 4, 6},
           // Before the count's first year (year bytes 80 to 88).
           Case{1988, 12, 31, 7},
           Case{1988, 1, 1, 6},
           Case{1985, 6, 15, 7},
           Case{1984, 2, 29, 4},
           Case{1980, 1, 1, 3},
           Case{1980, 3, 1, 7},
       }) {
    EXPECT_EQ(weekdayIndex(c.year, c.month, c.day), c.weekday) << c.year << "-" << c.month << "-" << c.day;
  }
  for (int y : {1992, 2000, 1984, 2400}) EXPECT_TRUE(isLeapYear(y)) << y;
  for (int y : {1989, 1900, 2100, 2026}) EXPECT_FALSE(isLeapYear(y)) << y;
}

TEST(FormatsDates, MessageDateTextIsAlwaysTwentyBytesWithTheCenturyOfTheYearByte) {
  struct Case {
    PackedDate date;
    PackedTime time;
    std::string text;  // without the closing NUL
  };
  for (const Case& c : {
           Case{{3, 14, 89}, {9, 5, 30}, "Tue 14 Mar 89 09:05"},
           Case{{1, 7, 89}, {23, 59, 59}, "Sat 07 Jan 89 23:59"},
           Case{{2, 29, 92}, {0, 0, 0}, "Sat 29 Feb 92 00:00"},
           Case{{6, 1, 5}, {7, 8, 9}, "Wed 01 Jun 05 07:08"},  // the year keeps two digits
           Case{{12, 22, 26}, {14, 6, 0}, "Tue 22 Dec 26 14:06"},
           Case{{1, 1, 0}, {0, 0, 0}, "Sat 01 Jan 00 00:00"},     // 2000
           Case{{1, 1, 100}, {0, 0, 0}, "Sat 01 Jan 00 00:00"},   // 1900 + 100
           Case{{12, 31, 79}, {0, 0, 0}, "Sun 31 Dec 79 00:00"},  // 2079
           Case{{1, 1, 80}, {0, 0, 0}, "Tue 01 Jan 80 00:00"},    // 1980
           Case{{12, 31, 99}, {0, 0, 0}, "Fri 31 Dec 99 00:00"},  // 1999
           Case{{7, 4, 255}, {0, 0, 0}, "Fri 04 Jul 55 00:00"},   // 2155
           // A month the table lacks (a damaged base) is written as January.
           Case{{0, 1, 89}, {0, 0, 0}, "Sun 01 Jan 89 00:00"},
           Case{{13, 1, 89}, {0, 0, 0}, "Sun 01 Jan 89 00:00"},
       }) {
    SCOPED_TRACE(c.text);
    std::string text = messageDateText(c.date, c.time);
    EXPECT_EQ(text, c.text + '\0');
    EXPECT_EQ(text.size(), 20u);
  }
  // Bytes no clock would give still make a text of the same shape.
  for (PackedDate d : {PackedDate{255, 0, 255}, PackedDate{2, 255, 7}, PackedDate{12, 0, 88}}) {
    std::string text = messageDateText(d, {255, 255, 255});
    EXPECT_EQ(text.size(), 20u) << d;
    EXPECT_EQ(text.back(), '\0') << d;
  }
}

TEST(FormatsDates, TimeTextIsTwoDigitsEach) {
  EXPECT_EQ(timeText({0, 0, 0}), "00:00:00");
  EXPECT_EQ(timeText({23, 59, 59}), "23:59:59");
  EXPECT_EQ(timeText({5, 7, 9}), "05:07:09");
  EXPECT_EQ(timeText({99, 100, 255}), "99:00:55");
}
