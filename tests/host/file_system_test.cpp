// Names without regard to case, both separators, renames that never replace.
#include "host/file_system.h"

#include <gtest/gtest.h>

#include "host/file.h"
#include "host/host_error.h"
#include "support/test_support.h"

namespace truvel::host {
namespace {

namespace fs = testing_support::fs;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(HostWildcard, StarAndQuestionMarkWithoutRegardToCase) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.MSG", "1.msg", true},   {"*.MSG", "1.MSG", true},
      {"*.msg", "12.Msg", true},  {"*.MSG", "longer-name.msg", true},
      {"*.MSG", "1.msgx", false}, {"*.MSG", "1.ms", false},
      {"*.MSG", "1.txt", false},  {"*.MSG", "msg", false},
      {"?.MSG", "1.msg", true},   {"?.MSG", "12.msg", false},
      {"1?.*", "12.bak", true},   {"*", "anything", true},
      {"*.*", "a.b", true},       {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false}, {"MDATA.007", "MData.007", true},
      {"*.MSG", "a.b.msg", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(HostPaths, BackslashesBecomeSlashesAndDriveLettersStay) {
  EXPECT_EQ(toHostPath("C:\\NET\\1.MSG"), "C:/NET/1.MSG");
  EXPECT_EQ(toHostPath("net\\sub/2.msg"), "net/sub/2.msg");
  std::string dir, name;
  splitPath("net/sub/2.msg", dir, name);
  EXPECT_EQ(dir + "|" + name, "net/sub|2.msg");
  splitPath("2.msg", dir, name);
  EXPECT_EQ(dir + "|" + name, ".|2.msg");
  splitPath("/2.msg", dir, name);
  EXPECT_EQ(dir + "|" + name, "/|2.msg");
}

TEST(HostFileSystem, OpensAnExistingFileWhateverTheCaseOfItsName) {
  TempDir dir;
  writeFile(dir / "MData.007", "index");
  writeFile(dir / "sub" / "mbase.007", "text");
  FileSystem files;
  const struct {
    std::string asked;
    fs::path actual;
  } cases[] = {
      {(dir / "MDATA.007").string(), dir / "MData.007"},
      {(dir / "mdata.007").string(), dir / "MData.007"},
      {(dir / "MData.007").string(), dir / "MData.007"},
      {dir.str() + "\\sub\\MBase.007", dir / "sub" / "mbase.007"},
  };
  for (const auto& c : cases) {
    std::string resolved = files.resolve(c.asked);
    EXPECT_TRUE(fs::equivalent(resolved, c.actual)) << c.asked << " -> " << resolved;
    File f;
    ASSERT_EQ(f.open(resolved, OpenMode::read), 0) << c.asked;
    EXPECT_EQ(f.length(), static_cast<int64_t>(fs::file_size(c.actual))) << c.asked;
  }
  // A name nothing matches stays as asked, so creating it spells it so.
  EXPECT_EQ(files.resolve(dir.str() + "\\MBase.007"), dir.str() + "/MBase.007");
}

TEST(HostFileSystem, AnExactSpellingWinsOverOtherCases) {
  TempDir dir;
  writeFile(dir / "a.msg", "lower");
  writeFile(dir / "A.MSG", "upper");
  FileSystem files;
  EXPECT_EQ(files.resolve((dir / "A.MSG").string()), (dir / "A.MSG").string());
  EXPECT_EQ(files.resolve((dir / "a.msg").string()), (dir / "a.msg").string());
}

TEST(HostFileSystem, KeepsTrackOfWhatTheRunRemovesAndRenames) {
  TempDir dir;
  writeFile(dir / "3.MSG", "x");
  FileSystem files;
  EXPECT_TRUE(files.exists((dir / "3.msg").string()));
  EXPECT_EQ(files.rename((dir / "3.msg").string(), (dir / "3.BAK").string()), 0);
  EXPECT_FALSE(files.exists((dir / "3.msg").string()));
  EXPECT_TRUE(files.exists((dir / "3.bak").string()));
  EXPECT_EQ(files.remove((dir / "3.bak").string()), 0);
  EXPECT_FALSE(files.exists((dir / "3.BAK").string()));
  EXPECT_TRUE(listDir(dir.path()).empty());
  // A file that appears from outside under the name asked for is found.
  writeFile(dir / "3.msg", "again");
  EXPECT_TRUE(files.exists((dir / "3.msg").string()));
}

TEST(HostFileSystem, RenameNeverReplaces) {
  TempDir dir;
  writeFile(dir / "1.msg", "one");
  writeFile(dir / "2.MSG", "two");
  writeFile(dir / "sub" / "x", "");
  FileSystem files;
  const struct {
    std::string from, to;
    int code;
  } cases[] = {
      {(dir / "1.msg").string(), (dir / "2.MSG").string(), 58},
      {(dir / "1.msg").string(), (dir / "2.msg").string(), 58},  // taken in another case
      {(dir / "1.msg").string(), (dir / "1.msg").string(), 58},
      {(dir / "1.msg").string(), (dir / "sub").string(), 58},
      {(dir / "9.msg").string(), (dir / "10.msg").string(), 53},
      {(dir / "nodir" / "9.msg").string(), (dir / "10.msg").string(), 76},
      {(dir / "1.msg").string(), (dir / "nodir" / "1.msg").string(), 76},
  };
  for (const auto& c : cases) EXPECT_EQ(files.rename(c.from, c.to), c.code) << c.from << " -> " << c.to;
  EXPECT_EQ(readFile(dir / "1.msg"), "one");
  EXPECT_EQ(readFile(dir / "2.MSG"), "two");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"1.msg", "2.MSG", "sub"}));
  EXPECT_EQ(files.rename((dir / "1.MSG").string(), (dir / "1.BAK").string()), 0);
  EXPECT_EQ(readFile(dir / "1.BAK"), "one");
}

TEST(HostFileSystem, PublishNeverReplacesAndIsFoundInAnyCaseAfterwards) {
  TempDir dir;
  writeFile(dir / "3.msg", "old");
  writeFile(dir / "new.tmp", "new");
  FileSystem files;
  EXPECT_FALSE(files.exists((dir / "4.MSG").string()));  // the directory is now known
  EXPECT_EQ(files.publish((dir / "new.tmp").string(), (dir / "3.msg").string()), 58);
  EXPECT_EQ(readFile(dir / "3.msg"), "old");
  EXPECT_EQ(files.publish((dir / "new.tmp").string(), (dir / "4.msg").string()), 0);
  EXPECT_TRUE(files.exists((dir / "4.MSG").string()));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"3.msg", "4.msg"}));
  EXPECT_EQ(readFile(dir / "4.msg"), "new");
}

TEST(HostFileSystem, RemovePassesOverWhatIsNotThere) {
  TempDir dir;
  writeFile(dir / "5.MSG", "x");
  fs::create_directory(dir / "6.msg");
  FileSystem files;
  EXPECT_EQ(files.remove((dir / "7.msg").string()), 53);
  EXPECT_EQ(files.remove((dir / "nodir" / "7.msg").string()), 76);
  EXPECT_EQ(files.remove((dir / "6.msg").string()), 75);
  EXPECT_EQ(files.remove((dir / "5.msg").string()), 0);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"6.msg"});
}

TEST(HostFileSystem, ListingTakesOnlyRegularFiles) {
  TempDir dir;
  writeFile(dir / "1.msg", "x");
  writeFile(dir / ".2.msg", "x");
  fs::create_directory(dir / "3.msg");
  fs::create_symlink(dir / "1.msg", dir / "4.msg");
  FileSystem files;
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(files.listFiles(dir.str(), "*.MSG", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"1.msg"});
  EXPECT_EQ(files.listFiles((dir / "nodir").string(), "*.MSG", names), 76);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace truvel::host
