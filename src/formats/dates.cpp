/*
 * Converts between message date texts and the three-byte packed dates and times of the base.
 * Reading goes from text to words to numbers to bytes, with out-of-range values folded or zeroed
 * and not reported, so isBoardDate is the test of whether a result can be shown. Writing derives
 * the weekday from the date itself, since the packed form holds none.
 */
#include "formats/dates.h"

#include <cmath>

#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

std::string twoDigits(int value) {
  std::string d = "0" + digits(value);
  return d.substr(d.size() - 2);
}

}  // namespace

uint8_t packByte(double value) {
  double r = roundHalfEven(value);
  // Negated so that a NaN, which fails both comparisons, also gives 0.
  if (!(r >= 0 && r <= 255)) return 0;
  return static_cast<uint8_t>(r);
}

uint8_t packYear(double value) {
  double r = roundHalfEven(value);
  // 1995 becomes 95 and 2024 becomes 24, while 100 to 255 still fit a byte and pass through
  // packByte unchanged.
  if (r >= 256 && std::isfinite(r)) return static_cast<uint8_t>(std::fmod(r, 100.0));
  return packByte(r);
}

std::array<uint8_t, 3> packDateOrTime(std::string_view text) {
  auto field = [&](std::size_t pos) -> std::string_view {
    if (pos >= text.size()) return {};
    return text.substr(pos, 2);
  };
  std::string_view last = text.size() >= 2 ? text.substr(text.size() - 2) : text;
  return {packByte(numericValue(field(0))), packByte(numericValue(field(3))), packByte(numericValue(last))};
}

void parseMessageDate(std::string_view text, PackedDate& date, PackedTime& time) {
  std::string cleaned(text);
  for (auto& c : cleaned)
    if (c == '\0') c = ' ';
  std::vector<std::string> words = splitWords(cleaned, 4 + 1);
  // Padded to five so that words[3 + k] exists even for a short text that begins with a weekday;
  // missing words read as empty.
  words.resize(5);
  std::size_t k = 0;
  for (const char* name : weekdayTable)
    if (words[0] == name) k = 1;
  const std::string& dayWord = words[0 + k];
  const std::string& monthWord = words[1 + k];
  const std::string& yearWord = words[2 + k];
  std::string timeWord = words[3 + k];

  double month = -1;
  for (std::size_t m = 0; m < monthTable.size(); ++m)
    if (monthWord == monthTable[m].name) month = static_cast<double>(m + 1);
  if (month < 0) month = numericValue(monthWord);
  double day = numericValue(dayWord);
  if (day < 1) day = 1;
  // The weekday form carries no seconds. Without the suffix, packDateOrTime would take the last
  // two characters of "14:35", the minutes, as the seconds too.
  if (k == 1) timeWord += ":00";
  auto t = packDateOrTime(timeWord);
  date = PackedDate{packByte(month), packByte(day), packYear(numericValue(yearWord))};
  time = PackedTime{t[0], t[1], t[2]};
}

bool isBoardDate(const PackedDate& date, const PackedTime& time) {
  if (date.month < 1 || date.month > 12 || date.year > 99) return false;
  // 29 is accepted for February in every year, leap or not.
  const int lastDay = date.month == 2 ? 29 : monthTable[date.month - 1u].days;
  if (date.day < 1 || date.day > lastDay) return false;
  return time.hour <= 23 && time.minute <= 59 && time.second <= 59;
}

std::string timeText(const PackedTime& time) {
  return twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int fullYear(int yearOfCentury) {
  if (yearOfCentury < 80) return 2000 + yearOfCentury;
  return 1900 + yearOfCentury;
}

int weekdayIndex(int year, int month, int day) {
  long n = day;
  int before = month - 1;
  if (before > 12) before = 12;
  for (int m = 0; m < before; ++m) n += monthTable[static_cast<std::size_t>(m)].days;
  if (isLeapYear(year) && month > 2) n += 1;
  for (int y = 1989; y < year; ++y) n += isLeapYear(y) ? 366 : 365;
  // Year bytes 80 to 88 name years before the count starts: count back, so
  // their weekdays are true as well.
  for (int y = year; y < 1989; ++y) n -= isLeapYear(y) ? 366 : 365;
  // The count is 1 on 1 January 1989, a Sunday. 30 December 1988 counts -1, and C++ keeps the sign
  // in the remainder, so 7 is added to give 6, Friday.
  long r = n % 7;
  if (r < 0) r += 7;
  return r == 0 ? 7 : static_cast<int>(r);
}

std::string messageDateText(const PackedDate& date, const PackedTime& time) {
  // A month the table does not hold (a damaged base) is written as January,
  // so the text stays one that FidoNet software can read.
  int month = (date.month >= 1 && date.month <= 12) ? date.month : 1;
  int year = fullYear(date.year);
  std::string text = weekdayTable[static_cast<std::size_t>(weekdayIndex(year, month, date.day) - 1)];
  text += ' ';
  text += twoDigits(date.day);
  text += ' ';
  text += monthTable[static_cast<std::size_t>(month - 1)].name;
  text += ' ';
  text += twoDigits(date.year);
  text += ' ';
  text += timeText(time).substr(0, 5);
  text.push_back('\0');
  return text;
}

}  // namespace truvel
