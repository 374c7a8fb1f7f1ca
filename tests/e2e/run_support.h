// Shared pieces of the run-control end-to-end tests: a sample node, the
// banner, and a frozen clock for runs whose output shows the time.
#pragma once

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace run_e2e {

namespace fs = testing_support::fs;

inline const std::vector<std::string>& banner = testing_support::bannerLines;

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The preloadable clock library of Debian's faketime, or "" when missing.
inline std::string fakeClockLibrary() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    fs::path lib = e.path() / "faketime" / "libfaketime.so.1";
    if (fs::exists(lib, ec)) return lib.string();
  }
  return {};
}

// Environment for a run whose clock stands still at `when` (local time in
// UTC, "YYYY-MM-DD hh:mm:ss"); empty when faketime is not installed.
inline std::vector<std::string> frozenClock(const std::string& when) {
  std::string lib = fakeClockLibrary();
  if (lib.empty()) return {};
  return {"LD_PRELOAD=" + lib, "FAKETIME=" + when, "TZ=UTC"};
}

// A frozen clock when there is one: the run-time line is then always 0/0.
inline std::vector<std::string> steadyClock() { return frozenClock("2026-12-22 10:00:00"); }

inline const std::string runTimeZero = "Run Time: 0 mins 0 secs";

}  // namespace run_e2e
