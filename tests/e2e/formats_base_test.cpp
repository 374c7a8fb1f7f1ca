// Counting a board in a whole run: the count line, a board written by the
// bulletin board in other letter cases, and a missing index created empty.
#include <gtest/gtest.h>

#include "support/e2e_support.h"

using namespace testing_support;

namespace {

// Runs the export on board 7 and checks the count line it prints and what it leaves in the base
// directory. exportRun puts the lines a test expects between the fixed start and end of the
// console, so a test states only its own middle part. The fixture supplies the parameter file and
// an empty base directory.
std::vector<std::string> exportRun(const std::vector<std::string>& middle) {
  std::vector<std::string> lines = {" ",
                                    " ",
                                    testing_support::bannerLine,
                                    " ",
                                    "Message Base Directory is base/",
                                    "Net Board is #7.",
                                    "Exporting Net Mail from board #7..."};
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.push_back("Run Time: 0 mins 0 secs");
  return lines;
}

class FormatsBaseRun : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    writeFile(dir / "KOMBPARM.KMB", parameterFile("*", "Board Op", 2, 250, 11, "Op"));
    std::filesystem::create_directories(dir / "base");
  }
};

}  // namespace

TEST_F(FormatsBaseRun, CountsABoardSpelledInCapitalsAndLeavesItAsItWas) {
  BaseRec rec;
  rec.fromName = "Someone";
  rec.statusFlags = 0x04;  // network, not pending: nothing to send
  const std::string index = rec.bytes() + rec.bytes() + rec.bytes();
  ASSERT_EQ(index.size(), 531u);
  // The program's own spelling is MData.007, so the count of 3 shows that letter case is ignored
  // when the index is looked up. A second file in the listing below would mean it had made its
  // own.
  writeFile(dir / "base" / "MDATA.007", index);
  RunResult r = runTruvel(dir.path(), {"-E", "-#7", "-Pbase"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, exportRun({"KOMB Message Base contains 3 messages.", "0 message(s) exported."}));
  EXPECT_EQ(listDir(dir / "base"), std::vector<std::string>{"MDATA.007"});
  EXPECT_EQ(readFile(dir / "base" / "MDATA.007"), index);
}

TEST_F(FormatsBaseRun, AMissingIndexCountsAsEmptyAndIsCreated) {
  RunResult r = runTruvel(dir.path(), {"-E", "-#7", "-Pbase"});
  EXPECT_EQ(r.status, 0);
  // Unlike the board of three messages, an empty one gets no "0 message(s) exported." line.
  EXPECT_EQ(r.lines, exportRun({"KOMB Message Base is empty."}));
  EXPECT_EQ(listDir(dir / "base"), std::vector<std::string>{"MData.007"});
  EXPECT_EQ(readFile(dir / "base" / "MData.007"), "");
}
