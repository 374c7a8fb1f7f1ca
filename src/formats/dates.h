// Dates and times: the three-byte packed forms of the base, and the date
// texts of stored messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace truvel {

struct PackedDate {
  uint8_t month = 0, day = 0, year = 0;  // year of the century
  bool operator==(const PackedDate&) const = default;
};
struct PackedTime {
  uint8_t hour = 0, minute = 0, second = 0;
  bool operator==(const PackedTime&) const = default;
};

struct MonthEntry {
  const char* name;
  int days;
};
inline constexpr std::array<MonthEntry, 12> monthTable{{{"Jan", 31},
                                                        {"Feb", 28},
                                                        {"Mar", 31},
                                                        {"Apr", 30},
                                                        {"May", 31},
                                                        {"Jun", 30},
                                                        {"Jul", 31},
                                                        {"Aug", 31},
                                                        {"Sep", 30},
                                                        {"Oct", 31},
                                                        {"Nov", 30},
                                                        {"Dec", 31}}};
inline constexpr std::array<const char*, 7> weekdayTable{{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}};

// A value from outside as one byte: a year of 256 or more keeps its last
// two digits, anything else outside 0..255 becomes 0, and so does nothing
// (a value beyond any integer).
uint8_t packYear(std::optional<int64_t> value);
uint8_t packByte(std::optional<int64_t> value);

// Characters 1-2, 4-5 and the last two of a text ("MM-DD-YYYY", "HH:MM:SS").
std::array<uint8_t, 3> packDateOrTime(std::string_view text);

// A stored message's date text, in either of its two forms; a text that
// is exactly an in-range "YYYY-MM-DD HH:MM[:SS]" date (T between allowed,
// a zone after it ignored) is read as that date and time instead.
void parseMessageDate(std::string_view text, PackedDate& date, PackedTime& time);

/// True when a parsed date and time are one the board can show: month 1
/// to 12, a day of that month (1 to 29 in February), a year byte 0 to 199
/// (100 and on are the years 2000 to 2099 as old tools wrote them), hour 0
/// to 23, minute and second 0 to 59. False otherwise.
bool isBoardDate(const PackedDate& date, const PackedTime& time);

// "Www DD Mmm YY HH:MM" and a NUL: always 20 bytes.
std::string messageDateText(const PackedDate& date, const PackedTime& time);

// "HH:MM:SS".
std::string timeText(const PackedTime& time);

// The last two decimal digits of a value 0 or more ("07", "99" for 199).
std::string twoDigits(int value);

// 1 (Sunday) to 7 (Saturday), counted from 1 January 1989 (backward for
// earlier years).
int weekdayIndex(int year, int month, int day);
bool isLeapYear(int year);

// The full year for a year of the century: below 80 is 20yy, 80 to 99 is
// 19yy, and 100 or more is 1900 plus the value.
int fullYear(int yearOfCentury);

}  // namespace truvel
