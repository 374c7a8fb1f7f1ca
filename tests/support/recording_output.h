// An Output that keeps what a layer says, logs and leaves for the sysop as
// lists, call by call (and all of them in their order, marked by kind):
// layer tests check what their layer said, while how the run shows and
// logs it is the run's own tests' business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/output.h"

namespace testing_support {

class RecordingOutput : public truvel::Output {
 public:
  void say(std::string_view text) override { keep(said, "say: ", text); }
  void log(std::string_view text) override { keep(logged, "log: ", text); }
  void notice(std::string_view text) override { keep(notices, "notice: ", text); }

  std::vector<std::string> said;
  std::vector<std::string> logged;
  std::vector<std::string> notices;
  std::vector<std::string> calls;  // "say: ...", "log: ...", "notice: ..."

  void clear() {
    said.clear();
    logged.clear();
    notices.clear();
    calls.clear();
  }

 private:
  void keep(std::vector<std::string>& list, std::string_view kind, std::string_view text) {
    list.emplace_back(text);
    calls.push_back(std::string(kind) + std::string(text));
  }
};

}  // namespace testing_support
