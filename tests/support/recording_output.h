// An Output that keeps what a layer says, logs and leaves for the sysop as
// lists, call by call: layer tests check what their layer said, while how
// the run shows and logs it is the run's own tests' business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/output.h"

namespace testing_support {

class RecordingOutput : public truvel::Output {
 public:
  void say(std::string_view text) override { said.emplace_back(text); }
  void log(std::string_view text) override { logged.emplace_back(text); }
  void notice(std::string_view text) override { notices.emplace_back(text); }

  std::vector<std::string> said;
  std::vector<std::string> logged;
  std::vector<std::string> notices;
};

}  // namespace testing_support
