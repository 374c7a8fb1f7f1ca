// Small fixtures for the run-control unit tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace run_tests {

// Changes the current directory for the life of the object: the parameter
// file is read from there, and an empty message directory means there.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  ~InDirectory() {
    if (::chdir(old_.c_str()) != 0) std::abort();
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

// A directory path as the settings hold it (ending in a separator).
// The log's bytes with every dated prefix replaced by "<D>", so that a
// test can compare the whole file while the prefix's form is still checked.
inline std::string logWithMarks(const std::filesystem::path& log) {
  static const std::regex dated(
      R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d [0-2]\d:[0-5]\d  TRUVEL: )");
  return std::regex_replace(testing_support::readFile(log), dated, "<D>");
}

inline std::string dirSetting(const testing_support::TempDir& dir) { return dir.str() + "/"; }

}  // namespace run_tests
