// The next free message name of a directory, as an export hands them out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "export/message_numbers.h"
#include "host/file_system.h"
#include "run/run_fixture.h"

namespace truvel {
namespace {

namespace fs = testing_support::fs;
using run_tests::dirSetting;
using testing_support::listDir;
using testing_support::TempDir;
using testing_support::writeFile;

// Hands out names the way an export does: take the name, write the file
// (which the run's file system then knows of).
std::vector<std::string> takeNames(host::FileSystem& files, MessageNumbers& numbers, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string path;
    EXPECT_TRUE(numbers.nextFree(path));
    names.push_back(fs::path(path).filename().string());
    writeFile(path, "m");
    files.noteCreated(path);
  }
  return names;
}

TEST(RunNextFreeName, FillsTheLowestGapsFromTwoUpWithLowerCaseNames) {
  const struct {
    std::vector<std::string> present;
    std::vector<std::string> handedOut;
  } cases[] = {
      {{}, {"2.msg", "3.msg", "4.msg"}},
      {{"1.msg"}, {"2.msg", "3.msg"}},
      {{"2.msg", "3.msg", "6.msg"}, {"4.msg", "5.msg", "7.msg"}},
      {{"3.MSG", "2.Msg"}, {"4.msg"}},  // any case takes the number
      {{"4.msg", "2.bak"}, {"2.msg", "3.msg", "5.msg"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& n : c.present) writeFile(dir / n, "old");
    host::FileSystem files;
    MessageNumbers numbers(files, dirSetting(dir));  // as the export makes one for each directory
    EXPECT_EQ(takeNames(files, numbers, static_cast<int>(c.handedOut.size())), c.handedOut);
    for (const auto& n : c.present) EXPECT_EQ(testing_support::readFile(dir / n), "old");
  }
}

TEST(RunNextFreeName, CounterStaysAtTheNumberHandedOut) {
  TempDir dir;
  host::FileSystem files;
  MessageNumbers numbers(files, dirSetting(dir));
  std::string first, again;
  ASSERT_TRUE(numbers.nextFree(first));
  ASSERT_TRUE(numbers.nextFree(again));
  EXPECT_EQ(first, dir.str() + "/2.msg");
  EXPECT_EQ(again, first);
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(RunNextFreeName, EmptyDirectoryMeansTheCurrentOne) {
  TempDir dir;
  writeFile(dir / "2.msg", "x");
  run_tests::InDirectory in(dir.path());
  host::FileSystem files;
  MessageNumbers numbers(files, "");
  std::string path;
  ASSERT_TRUE(numbers.nextFree(path));
  EXPECT_EQ(path, "3.msg");
}

TEST(RunNextFreeName, NoNameWhenTheLastNumberIsTaken) {
  TempDir dir;
  // Every number from 2 up: only then is 32767 the one left to try.
  for (int n = 2; n <= 32767; ++n) {
    const std::string path = (dir / (std::to_string(n) + ".msg")).string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }
  host::FileSystem files;
  MessageNumbers numbers(files, dirSetting(dir));
  std::string path;
  EXPECT_FALSE(numbers.nextFree(path));
}

}  // namespace
}  // namespace truvel
