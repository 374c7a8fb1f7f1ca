// The existence test, the next free message name and the directory scan.
#include "run/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "run/run_context.h"
#include "run/run_fixture.h"

namespace truvel {
namespace {

namespace fs = testing_support::fs;
using run_tests::dirSetting;
using testing_support::listDir;
using testing_support::TempDir;
using testing_support::writeFile;

// Runs the file helpers on real scratch directories, through a RunContext that holds what they
// share: the last error code, the message number and the current scan. nextFreeMessageName only
// proposes a name, so the caller has to write that file before asking for another. A scan starts
// with findFirst and moves on with findNext; while the status is 0, foundName gives the current
// name.
TEST(RunFileExists, TrueOnlyForAnExistingNameWhateverItsCase) {
  TempDir dir;
  writeFile(dir / "3.MSG", "x");
  writeFile(dir / "mdata.007", "x");
  const struct {
    std::string path;
    bool exists;
    // The code left behind tells why a name was not found: 53 for the file, 76 for its directory,
    // 64 for an empty name. A name that exists leaves 58.
    int lastError;
  } cases[] = {
      {(dir / "3.MSG").string(), true, 58},
      {(dir / "3.msg").string(), true, 58},
      {(dir / "MData.007").string(), true, 58},
      {(dir / "4.msg").string(), false, 53},
      {(dir / "missing" / "1.msg").string(), false, 76},
      {"", false, 64},
  };
  std::string console;
  RunContext ctx(&console);
  for (const auto& c : cases) {
    // No row expects 99, so a call that leaves the code untouched fails the check below.
    ctx.lastErrorCode = 99;
    EXPECT_EQ(fileExists(ctx, c.path), c.exists) << c.path;
    EXPECT_EQ(ctx.lastErrorCode, c.lastError) << c.path;
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"3.MSG", "mdata.007"}));  // nothing changed
}

TEST(RunFileExists, BackslashesReachTheHostAsSlashes) {
  TempDir dir;
  writeFile(dir / "net" / "5.msg", "x");
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunContext ctx(&console);
  // The file on disk is net/5.msg, so the separator and the case both have to be bridged.
  EXPECT_TRUE(fileExists(ctx, "net\\5.MSG"));
  EXPECT_FALSE(fileExists(ctx, "net\\6.MSG"));
}

// Hands out names the way an export does: take the name, write the file.
std::vector<std::string> takeNames(RunContext& ctx, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string path;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a vector.
    EXPECT_TRUE(nextFreeMessageName(ctx, path));
    names.push_back(fs::path(path).filename().string());
    // Without this file the next call would hand out the same number again.
    writeFile(path, "m");
  }
  return names;
}

TEST(RunNextFreeName, FillsTheLowestGapsFromTwoUpWithLowerCaseNames) {
  const struct {
    std::vector<std::string> present;
    // With 2, 3 and 6 present, the search passes 2 and 3, gives 4 and 5, passes 6 and gives 7.
    // Number 1 is not handed out even when it is free.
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
    std::string console;
    RunContext ctx(&console);
    ctx.settings.netDir = dirSetting(dir);
    ctx.nextMessageNumber = 1;  // as the export sets it for each directory
    EXPECT_EQ(takeNames(ctx, static_cast<int>(c.handedOut.size())), c.handedOut);
    // takeNames writes "m", so "old" shows that no file already there was overwritten.
    for (const auto& n : c.present) EXPECT_EQ(testing_support::readFile(dir / n), "old");
  }
}

TEST(RunNextFreeName, CounterStaysAtTheNumberHandedOut) {
  TempDir dir;
  std::string console;
  RunContext ctx(&console);
  ctx.settings.netDir = dirSetting(dir);
  std::string first, again;
  ASSERT_TRUE(nextFreeMessageName(ctx, first));
  ASSERT_TRUE(nextFreeMessageName(ctx, again));
  EXPECT_EQ(first, dir.str() + "/2.msg");
  // The counter stands at 2 after the first call, and that number is itself tried again before any
  // higher one. As no file was written, it is still free.
  EXPECT_EQ(again, first);
  EXPECT_EQ(ctx.nextMessageNumber, 2);
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(RunNextFreeName, EmptyDirectoryMeansTheCurrentOne) {
  TempDir dir;
  writeFile(dir / "2.msg", "x");
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunContext ctx(&console);
  std::string path;
  ASSERT_TRUE(nextFreeMessageName(ctx, path));
  // The bare name is expected, with no "./" or separator in front.
  EXPECT_EQ(path, "3.msg");
}

TEST(RunNextFreeName, NoNameWhenTheLastNumberIsTaken) {
  TempDir dir;
  writeFile(dir / "32767.msg", "x");
  std::string console;
  RunContext ctx(&console);
  ctx.settings.netDir = dirSetting(dir);
  ctx.nextMessageNumber = 32767;
  std::string path;
  // The search must give up here and not go on to a higher number or start over from 2.
  EXPECT_FALSE(nextFreeMessageName(ctx, path));
}

std::vector<std::string> scanAll(RunContext& ctx, const std::string& pattern) {
  std::vector<std::string> found;
  // The name is read before findNext moves the scan on; any status other than 0 ends the loop.
  for (int16_t status = findFirst(ctx, pattern, 0); status == 0; status = findNext(ctx))
    found.push_back(foundName(ctx));
  return found;
}

TEST(RunDirectoryScan, OnlyRegularFilesMatchingThePatternInDirectoryOrder) {
  TempDir dir;
  for (const char* n :
       {"1.msg", "2.MSG", "3.Msg", "longer-than-eight.msg", "4.txt", "5.msgx", ".6.msg", "7msg"})
    writeFile(dir / n, "x");
  // From here on come entries whose names match but which are no regular files: a directory, a
  // link to a file and a link to nothing.
  fs::create_directory(dir / "8.msg");
  fs::create_symlink(dir / "1.msg", dir / "9.msg");
  fs::create_symlink(dir / "nowhere", dir / "10.msg");

  std::vector<std::string> listed;  // what the directory itself lists, in its order
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    // The expected names are written out, so the test does not lean on a second copy of the
    // matching rule.
    if (n == "1.msg" || n == "2.MSG" || n == "3.Msg" || n == "longer-than-eight.msg") listed.push_back(n);
  }
  std::string console;
  RunContext ctx(&console);
  EXPECT_EQ(scanAll(ctx, dirSetting(dir) + "*.MSG"), listed);

  // The question mark stands for exactly one character, so longer-than-eight.msg drops out.
  std::vector<std::string> one = scanAll(ctx, dirSetting(dir) + "?.msg");
  // Directory order is not fixed, so the names are sorted before comparing them with a written
  // list.
  std::sort(one.begin(), one.end());
  EXPECT_EQ(one, (std::vector<std::string>{"1.msg", "2.MSG", "3.Msg"}));
}

TEST(RunDirectoryScan, EmptyPatternMissingDirectoryAndNoMatch) {
  TempDir dir;
  writeFile(dir / "1.txt", "x");
  std::string console;
  RunContext ctx(&console);
  // Only the empty pattern is held to -1; the other failed searches just have to give something
  // other than 0.
  EXPECT_EQ(findFirst(ctx, "", 0), -1);
  EXPECT_EQ(foundName(ctx), "");
  EXPECT_NE(findFirst(ctx, dirSetting(dir) + "missing/*.MSG", 0), 0);
  EXPECT_NE(findFirst(ctx, (dir / "1.txt").string() + "/*.MSG", 0), 0);  // a file, not a directory
  EXPECT_NE(findFirst(ctx, dirSetting(dir) + "*.MSG", 0), 0);
  // Asking on after a failed search must keep failing, and not bring up a name.
  EXPECT_NE(findNext(ctx), 0);
  EXPECT_NE(findNext(ctx), 0);
}

TEST(RunDirectoryScan, UsedUpScanStaysUsedUpAndANewOneStartsAfresh) {
  TempDir dir;
  writeFile(dir / "1.msg", "x");
  writeFile(dir / "2.msg", "x");
  std::string console;
  RunContext ctx(&console);
  ASSERT_EQ(findFirst(ctx, dirSetting(dir) + "*.MSG", 0), 0);
  ASSERT_EQ(findFirst(ctx, dirSetting(dir) + "1.MSG", 0), 0);  // abandons the first scan
  EXPECT_EQ(foundName(ctx), "1.msg");
  // The first scan still had a file to give; the new pattern matches 1.msg alone, so nothing of
  // the old scan may turn up here.
  EXPECT_NE(findNext(ctx), 0);
  EXPECT_NE(findNext(ctx), 0);
}

TEST(RunDirectoryScan, BackslashPatternInTheCurrentDirectory) {
  TempDir dir;
  writeFile(dir / "net" / "1.MSG", "x");
  run_tests::InDirectory in(dir.path());
  std::string console;
  RunContext ctx(&console);
  EXPECT_EQ(scanAll(ctx, "net\\*.MSG"), std::vector<std::string>{"1.MSG"});
  // Both paths are relative, so this moves the file out of net into the scratch directory itself,
  // where a pattern without a directory part has to find it.
  fs::rename("net/1.MSG", "2.msg");
  EXPECT_EQ(scanAll(ctx, "*.MSG"), std::vector<std::string>{"2.msg"});
}

// Changing the directory during a scan must not affect which names it gives: each of the 300
// original names has to come exactly once, whether the found file is removed, renamed out of the
// pattern or renamed within it.
TEST(RunDirectoryScan, DeletingAndRenamingFoundFilesNeverSkipsOrRepeats) {
  for (int mode = 0; mode < 3; ++mode) {  // delete, rename to .BAK, rename within the pattern's reach
    TempDir dir;
    std::set<std::string> all;
    for (int i = 1; i <= 300; ++i) {
      all.insert(std::to_string(i) + ".msg");
      writeFile(dir / (std::to_string(i) + ".msg"), "x");
    }
    std::string console;
    RunContext ctx(&console);
    std::vector<std::string> found;
    for (int16_t status = findFirst(ctx, dirSetting(dir) + "*.MSG", 0); status == 0; status = findNext(ctx)) {
      std::string n = foundName(ctx);
      found.push_back(n);
      fs::path p = dir / n;
      if (mode == 0) fs::remove(p);
      if (mode == 1) fs::rename(p, dir / (n.substr(0, n.find('.')) + ".BAK"));
      // A scan that picked up new entries could return z1.msg after 1.msg had become that.
      if (mode == 2) fs::rename(p, dir / ("z" + n));  // still matches *.MSG
    }
    std::set<std::string> unique(found.begin(), found.end());
    // The count catches a repeated name, which the set would hide; the set catches a skipped name
    // or one that was not there at the start.
    EXPECT_EQ(found.size(), all.size()) << "mode " << mode;
    EXPECT_EQ(unique, all) << "mode " << mode;
  }
}

}  // namespace
}  // namespace truvel
