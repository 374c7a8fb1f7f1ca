// The local clock, read as the texts and numbers a run uses.
#pragma once

#include <string>

namespace truvel::host {

struct ClockReading {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  double secondsSinceMidnight = 0;  // with its fraction
};

ClockReading readClock();
std::string dateText(const ClockReading& c);       // MM-DD-YYYY
std::string timeOfDayText(const ClockReading& c);  // HH:MM:SS

}  // namespace truvel::host
