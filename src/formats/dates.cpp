#include "formats/dates.h"

#include <optional>

#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

std::string twoDigits(int value) {
  std::string d = "0" + digits(value);
  return d.substr(d.size() - 2);
}

namespace {

// A reading position in a date text; a step that does not match leaves it
// where it was.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool take(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  std::optional<int> number(std::size_t width) {
    if (text.size() - pos < width) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
  }
};

struct IsoFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY-MM-DD HH:MM[:SS]" (or T between), then Z or an offset of +hh,
// +hhmm or +hh:mm (or -), then blanks: the form today's tools write into
// the field. Nothing when the text is anything else.
std::optional<IsoFields> readIsoForm(std::string_view text) {
  Cursor c{text};
  IsoFields f;
  auto year = c.number(4);
  if (!year || !c.take('-')) return std::nullopt;
  auto month = c.number(2);
  if (!month || !c.take('-')) return std::nullopt;
  auto day = c.number(2);
  if (!day || !(c.take(' ') || c.take('T'))) return std::nullopt;
  auto hour = c.number(2);
  if (!hour || !c.take(':')) return std::nullopt;
  auto minute = c.number(2);
  if (!minute) return std::nullopt;
  if (c.take(':')) {
    auto second = c.number(2);
    if (!second) return std::nullopt;
    f.second = *second;
  }
  // The zone is read past, not applied: the board keeps times as they came.
  if (!c.take('Z') && (c.take('+') || c.take('-'))) {
    if (!c.number(2)) return std::nullopt;
    bool colon = c.take(':');
    if (!c.number(2) && colon) return std::nullopt;
  }
  while (c.take(' ')) {
  }
  if (c.pos != text.size()) return std::nullopt;
  f.year = *year;
  f.month = *month;
  f.day = *day;
  f.hour = *hour;
  f.minute = *minute;
  return f;
}

bool inRange(const IsoFields& f) {
  if (f.month < 1 || f.month > 12) return false;
  int lastDay = monthTable[static_cast<std::size_t>(f.month - 1)].days;
  if (f.month == 2 && isLeapYear(f.year)) lastDay = 29;
  return f.day >= 1 && f.day <= lastDay && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

}  // namespace

uint8_t packByte(std::optional<int64_t> value) {
  if (!value || *value < 0 || *value > 255) return 0;
  return static_cast<uint8_t>(*value);
}

uint8_t packYear(std::optional<int64_t> value) {
  if (value && *value >= 256) return static_cast<uint8_t>(*value % 100);
  return packByte(value);
}

std::array<uint8_t, 3> packDateOrTime(std::string_view text) {
  auto field = [&](std::size_t pos) -> std::string_view {
    if (pos >= text.size()) return {};
    return text.substr(pos, 2);
  };
  std::string_view last = text.size() >= 2 ? text.substr(text.size() - 2) : text;
  return {packByte(integerValue(field(0))), packByte(integerValue(field(3))), packByte(integerValue(last))};
}

void parseMessageDate(std::string_view text, PackedDate& date, PackedTime& time) {
  std::string cleaned(text);
  for (auto& c : cleaned)
    if (c == '\0') c = ' ';
  if (auto iso = readIsoForm(cleaned); iso && inRange(*iso)) {
    // The year keeps its last two digits, as a four-digit year word does.
    date = PackedDate{static_cast<uint8_t>(iso->month), static_cast<uint8_t>(iso->day),
                      static_cast<uint8_t>(iso->year % 100)};
    time = PackedTime{static_cast<uint8_t>(iso->hour), static_cast<uint8_t>(iso->minute),
                      static_cast<uint8_t>(iso->second)};
    return;
  }
  std::vector<std::string> words = splitWords(cleaned, 4 + 1);
  words.resize(5);
  std::size_t k = 0;
  for (const char* name : weekdayTable)
    if (words[0] == name) k = 1;
  const std::string& dayWord = words[0 + k];
  const std::string& monthWord = words[1 + k];
  const std::string& yearWord = words[2 + k];
  std::string timeWord = words[3 + k];

  std::optional<int64_t> month;
  for (std::size_t m = 0; m < monthTable.size(); ++m)
    if (monthWord == monthTable[m].name) month = static_cast<int64_t>(m + 1);
  if (!month) month = integerValue(monthWord);
  // The value read is held to 1, not its rounding: "-1e999" is day 1 too.
  const std::optional<int64_t> day = numericValue(dayWord) < 1 ? 1 : integerValue(dayWord);
  if (k == 1) timeWord += ":00";
  auto t = packDateOrTime(timeWord);
  date = PackedDate{packByte(month), packByte(day), packYear(integerValue(yearWord))};
  time = PackedTime{t[0], t[1], t[2]};
}

bool isBoardDate(const PackedDate& date, const PackedTime& time) {
  if (date.month < 1 || date.month > 12 || date.year > 199) return false;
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
