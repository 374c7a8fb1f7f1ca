#include "host/clock.h"

#include <cstdio>
#include <ctime>

namespace truvel::host {

ClockReading readClock() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &local);
  ClockReading c;
  c.year = local.tm_year + 1900;
  c.month = local.tm_mon + 1;
  c.day = local.tm_mday;
  c.hour = local.tm_hour;
  c.minute = local.tm_min;
  c.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  c.secondsSinceMidnight = c.hour * 3600.0 + c.minute * 60.0 + c.second + static_cast<double>(ts.tv_nsec) / 1e9;
  return c;
}

std::string dateText(const ClockReading& c) {
  char buf[32];  // the clock's fields are a few digits each: never cut
  (void)std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", c.month, c.day, c.year);
  return buf;
}

std::string timeOfDayText(const ClockReading& c) {
  char buf[32];  // the clock's fields are a few digits each: never cut
  (void)std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return buf;
}

}  // namespace truvel::host
