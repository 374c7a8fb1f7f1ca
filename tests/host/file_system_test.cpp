// Names without regard to case, both separators, renames that never replace.
#include "host/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "host/file.h"
#include "report/failure_codes.h"
#include "run/run_fixture.h"
#include "support/test_support.h"

namespace truvel::host {
namespace {

namespace fs = testing_support::fs;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The dot is an ordinary character, so "msg" fails "*.MSG", and a question mark takes exactly one
// character. A star must be able to run past an early match: in "a.b.msg" the first dot is not the
// one the pattern needs. The pattern has to cover the whole name, so "1.msgx" fails.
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
  for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(HostPaths, BackslashesBecomeSlashesAndDriveLettersStay) {
  EXPECT_EQ(toHostPath("C:\\NET\\1.MSG"), "C:/NET/1.MSG");
  EXPECT_EQ(toHostPath("net\\sub/2.msg"), "net/sub/2.msg");
  std::string dir, name;
  // The directory part is never left empty in these cases: a bare name gives "." and a name
  // directly under the root gives "/".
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
    // Compares the files reached, not their spelling.
    EXPECT_TRUE(fs::equivalent(resolved, c.actual)) << c.asked << " -> " << resolved;
    File f;
    ASSERT_EQ(f.open(resolved, OpenMode::read), 0) << c.asked;
    // The lengths differ, 5 bytes for "index" and 4 for "text", so opening the wrong file would
    // show here.
    EXPECT_EQ(f.length(), static_cast<int64_t>(fs::file_size(c.actual))) << c.asked;
  }
  // A name nothing matches stays as asked, so creating it spells it so.
  EXPECT_EQ(files.resolve(dir.str() + "\\MBase.007"), dir.str() + "/MBase.007");
}

// With both spellings present, a lookup that ignored case from the start could give either file.
// The exact name has to be tried first.
TEST(HostFileSystem, AnExactSpellingWinsOverOtherCases) {
  TempDir dir;
  writeFile(dir / "a.msg", "lower");
  writeFile(dir / "A.MSG", "upper");
  FileSystem files;
  EXPECT_EQ(files.resolve((dir / "A.MSG").string()), (dir / "A.MSG").string());
  EXPECT_EQ(files.resolve((dir / "a.msg").string()), (dir / "a.msg").string());
}

// One FileSystem serves the whole test, so whatever it remembers of the directory must follow its
// own renames and removals. A stale entry would make the old name appear to exist, or hide the new
// one.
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
  // The file was written past the FileSystem, after it had last seen the name gone, so an earlier
  // "not there" must not be taken as final.
  EXPECT_TRUE(files.exists((dir / "3.msg").string()));
}

TEST(HostFileSystem, RenameNeverReplaces) {
  TempDir dir;
  writeFile(dir / "1.msg", "one");
  writeFile(dir / "2.MSG", "two");
  writeFile(dir / "sub" / "x", "");
  FileSystem files;
  // The codes tell the failures apart: 58 when the target name is taken, by a file, a directory or
  // the source itself; 53 when the source is missing; 76 when the directory of either path is
  // missing.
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
  // After all the refusals both files keep their contents and names, so no failed rename did half
  // its work.
  EXPECT_EQ(readFile(dir / "1.msg"), "one");
  EXPECT_EQ(readFile(dir / "2.MSG"), "two");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"1.msg", "2.MSG", "sub"}));
  // The source is found in another case, while the new name is spelled as given.
  EXPECT_EQ(files.rename((dir / "1.MSG").string(), (dir / "1.BAK").string()), 0);
  EXPECT_EQ(readFile(dir / "1.BAK"), "one");
}

TEST(HostFileSystem, PublishNeverReplacesAndIsFoundInAnyCaseAfterwards) {
  TempDir dir;
  writeFile(dir / "3.msg", "old");
  writeFile(dir / "new.tmp", "new");
  FileSystem files;
  EXPECT_FALSE(files.exists((dir / "4.MSG").string()));  // the directory is now known
  // A refused publish must leave new.tmp in place, since the same file is published under a free
  // name next.
  EXPECT_EQ(files.publish((dir / "new.tmp").string(), (dir / "3.msg").string()), 58);
  EXPECT_EQ(readFile(dir / "3.msg"), "old");
  EXPECT_EQ(files.publish((dir / "new.tmp").string(), (dir / "4.msg").string()), 0);
  // The file is 4.msg and the question is 4.MSG. The directory was read before the file arrived,
  // so this holds only if publishing brings that knowledge up to date.
  EXPECT_TRUE(files.exists((dir / "4.MSG").string()));
  // The temporary name is gone: publishing moves the file and leaves no second name.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"3.msg", "4.msg"}));
  EXPECT_EQ(readFile(dir / "4.msg"), "new");
}

// The temporary directories of the test machine (tmpfs, ext4) have unnamed
// files: "nothing" here would send every export down the slower fallback.
TEST(HostFileSystem, UnnamedFileOpensAndIsPublishedNeverOverAName) {
  TempDir dir;
  writeFile(dir / "3.msg", "old");
  FileSystem files;
  File unnamed;
  const std::optional<FileResult> made = unnamed.openUnnamed(dir.path().string());
  // An empty optional means unnamed files are not to be had here, which differs from a result that
  // reports a failure.
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->done());
  unnamed.writeAt(0, "new", 3);
  const std::optional<FileResult> taken = files.publish(unnamed, (dir / "3.msg").string());
  ASSERT_TRUE(taken.has_value());
  // A taken name is an ordinary result and not a missing feature, so a caller must not read it as
  // a reason for the fallback.
  EXPECT_TRUE(taken->taken());
  // The refusal leaves the open file usable, and the same one is published again under a free
  // name.
  const std::optional<FileResult> linked = files.publish(unnamed, (dir / "4.msg").string());
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->done());
  EXPECT_EQ(readFile(dir / "3.msg"), "old");
  EXPECT_EQ(readFile(dir / "4.msg"), "new");
}

TEST(HostFileSystem, RemovePassesOverWhatIsNotThere) {
  TempDir dir;
  writeFile(dir / "5.MSG", "x");
  fs::create_directory(dir / "6.msg");
  FileSystem files;
  // Again the codes separate the causes: 53 for no such file, 76 for no such directory, 75 for a
  // name that is a directory. The directory 6.msg must still be there at the end.
  EXPECT_EQ(files.remove((dir / "7.msg").string()), 53);
  EXPECT_EQ(files.remove((dir / "nodir" / "7.msg").string()), 76);
  EXPECT_EQ(files.remove((dir / "6.msg").string()), 75);
  EXPECT_EQ(files.remove((dir / "5.msg").string()), 0);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"6.msg"});
}

// Each name here matches the pattern by its ending, yet only 1.msg is listed. A leading dot, a
// directory and a symbolic link are passed over, even though the link leads to a regular file.
TEST(HostFileSystem, ListingTakesOnlyRegularFiles) {
  TempDir dir;
  writeFile(dir / "1.msg", "x");
  writeFile(dir / ".2.msg", "x");
  fs::create_directory(dir / "3.msg");
  fs::create_symlink(dir / "1.msg", dir / "4.msg");
  FileSystem files;
  DirectoryListing listing = files.listFiles(dir.str(), "*.MSG");
  EXPECT_EQ(listing.opened, 0);
  EXPECT_EQ(listing.names, std::vector<std::string>{"1.msg"});
  listing = files.listFiles((dir / "nodir").string(), "*.MSG");
  // A directory that is missing is reported in opened, so the caller can tell it from one without
  // matches.
  EXPECT_EQ(listing.opened, 76);
  EXPECT_TRUE(listing.names.empty());
}

TEST(HostFileSystem, ListingGivesEveryClaimWhateverProcessIdItCarries) {
  // Only a run holding the run lock claims, so a claim found is a dead
  // run's even when its process id is in use (init's, or this process's
  // after a reboot or in a container).
  TempDir dir;
  const std::string own = std::to_string(::getpid());
  // The pattern is held against the name after "claim.", so the .txt claim is left out. The intent
  // and the .tmp file share the prefix but are no claims.
  for (const std::string& name :
       {std::string(".truvel-1.claim.2.msg"), ".truvel-" + own + ".claim.3.MSG",
        std::string(".truvel-99999.claim.4.txt"), std::string(".truvel-toss.intent"), std::string(".truvel-1.tmp")})
    writeFile(dir / name, "x");
  FileSystem files;
  DirectoryListing listing = files.listFiles(dir.str(), "*.MSG");
  std::sort(listing.deadClaims.begin(), listing.deadClaims.end());
  // Each pair is the claim's file name and the message name it stands for, in the spelling the
  // claim carries. Both sides are sorted because the order depends on this process's id.
  std::vector<std::pair<std::string, std::string>> claims{{".truvel-" + own + ".claim.3.MSG", "3.MSG"},
                                                          {".truvel-1.claim.2.msg", "2.msg"}};
  std::sort(claims.begin(), claims.end());
  EXPECT_EQ(listing.deadClaims, claims);
  // Claims start with a dot and never show up among the ordinary names.
  EXPECT_TRUE(listing.names.empty());
}

TEST(HostFileSystem, ExistsOnlyForAnExistingNameWhateverItsCase) {
  TempDir dir;
  writeFile(dir / "3.MSG", "x");
  writeFile(dir / "mdata.007", "x");
  using P = FileSystem::Presence;
  // exists gives the same false for a missing file and a missing directory; presence tells them
  // apart. An empty path counts as absent, not as a missing directory.
  const struct {
    std::string path;
    bool exists;
    P presence;
  } cases[] = {
      {(dir / "3.MSG").string(), true, P::present},
      {(dir / "3.msg").string(), true, P::present},
      {(dir / "MData.007").string(), true, P::present},
      {(dir / "4.msg").string(), false, P::absent},
      {(dir / "missing" / "1.msg").string(), false, P::noDirectory},
      {"", false, P::absent},
  };
  FileSystem files;
  for (const auto& c : cases) {
    EXPECT_EQ(files.exists(c.path), c.exists) << c.path;
    EXPECT_EQ(files.presence(c.path), c.presence) << c.path;
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"3.MSG", "mdata.007"}));  // nothing changed
}

TEST(HostFileSystem, BackslashesReachTheHostAsSlashes) {
  TempDir dir;
  writeFile(dir / "net" / "5.msg", "x");
  run_tests::InDirectory in(dir.path());
  FileSystem files;
  // On the host a backslash is a legal character in a name. Left unconverted, this would ask for a
  // single file called "net\5.MSG" in the current directory.
  EXPECT_TRUE(files.exists("net\\5.MSG"));
  EXPECT_FALSE(files.exists("net\\6.MSG"));
}

TEST(HostListing, OnlyRegularFilesMatchingThePatternInDirectoryOrder) {
  TempDir dir;
  // The first four are wanted. Of the others, 5.msgx goes on past the pattern, 7msg has no dot,
  // .6.msg is hidden and 4.txt ends differently.
  for (const char* n : {"1.msg", "2.MSG", "3.Msg", "longer-than-eight.msg", "4.txt", "5.msgx", ".6.msg", "7msg"})
    writeFile(dir / n, "x");
  fs::create_directory(dir / "8.msg");
  // One link leads to a message and the other to nothing; neither may be listed.
  fs::create_symlink(dir / "1.msg", dir / "9.msg");
  fs::create_symlink(dir / "nowhere", dir / "10.msg");

  // The order of a directory is up to the file system, so the expected list is taken from the
  // directory and compared unsorted.
  std::vector<std::string> listed;  // what the directory itself lists, in its order
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (n == "1.msg" || n == "2.MSG" || n == "3.Msg" || n == "longer-than-eight.msg") listed.push_back(n);
  }
  FileSystem files;
  EXPECT_EQ(files.listFiles(dir.str() + "/", "*.MSG").names, listed);

  // The question mark drops the long name. Only membership matters here, hence the sort.
  std::vector<std::string> one = files.listFiles(dir.str() + "/", "?.msg").names;
  std::sort(one.begin(), one.end());
  EXPECT_EQ(one, (std::vector<std::string>{"1.msg", "2.MSG", "3.Msg"}));
}

TEST(HostListing, EmptyPatternMissingDirectoryAndNoMatch) {
  TempDir dir;
  writeFile(dir / "1.txt", "x");
  FileSystem files;
  {
    run_tests::InDirectory in(dir.path());
    // An empty pattern matches nothing, not everything, although the directory holds a file; it is
    // not an error either.
    DirectoryListing none = files.listFiles("", "");
    EXPECT_EQ(none.opened, 0);
    EXPECT_TRUE(none.names.empty());
  }
  EXPECT_NE(files.listFiles(dir.str() + "/missing/", "*.MSG").opened, 0);
  EXPECT_NE(files.listFiles((dir / "1.txt").string() + "/", "*.MSG").opened, 0);  // a file, not a directory
  // No match still counts as opened, unlike the two failures above.
  DirectoryListing noMatch = files.listFiles(dir.str() + "/", "*.MSG");
  EXPECT_EQ(noMatch.opened, 0);
  EXPECT_TRUE(noMatch.names.empty());
}

TEST(HostListing, EachListingStandsOnItsOwn) {
  TempDir dir;
  writeFile(dir / "1.msg", "x");
  writeFile(dir / "2.msg", "x");
  FileSystem files;
  DirectoryListing all = files.listFiles(dir.str() + "/", "*.MSG");
  // Both results are checked only after the second call, so a buffer shared between listings would
  // spoil the first.
  DirectoryListing one = files.listFiles(dir.str() + "/", "1.MSG");  // leaves the first as it was
  std::sort(all.names.begin(), all.names.end());
  EXPECT_EQ(all.names, (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(one.names, std::vector<std::string>{"1.msg"});
}

TEST(HostListing, BackslashDirectoryAndTheCurrentDirectory) {
  TempDir dir;
  writeFile(dir / "net" / "1.MSG", "x");
  run_tests::InDirectory in(dir.path());
  FileSystem files;
  EXPECT_EQ(files.listFiles("net\\", "*.MSG").names, std::vector<std::string>{"1.MSG"});
  // The file is moved past the FileSystem into the current directory, which the empty name below
  // stands for.
  fs::rename("net/1.MSG", "2.msg");
  EXPECT_EQ(files.listFiles("", "*.MSG").names, std::vector<std::string>{"2.msg"});
}

// Callers change the directory while going through a listing, so the names must be fixed before
// the first change. Reading the directory as it changes could miss files or meet them again.
TEST(HostListing, DeletingAndRenamingListedFilesNeverSkipsOrRepeats) {
  for (int mode = 0; mode < 3; ++mode) {  // delete, rename to .BAK, rename within the pattern's reach
    TempDir dir;
    std::set<std::string> all;
    for (int i = 1; i <= 300; ++i) {
      all.insert(std::to_string(i) + ".msg");
      writeFile(dir / (std::to_string(i) + ".msg"), "x");
    }
    FileSystem files;
    std::vector<std::string> found;
    for (const std::string& n : files.listFiles(dir.str() + "/", "*.MSG").names) {
      found.push_back(n);
      fs::path p = dir / n;
      if (mode == 0) fs::remove(p);
      if (mode == 1) fs::rename(p, dir / (n.substr(0, n.find('.')) + ".BAK"));
      // For example 12.msg becomes z12.msg, which a scan still under way could return as a new
      // file.
      if (mode == 2) fs::rename(p, dir / ("z" + n));  // still matches *.MSG
    }
    std::set<std::string> unique(found.begin(), found.end());
    // The count catches a name given twice, which the set would hide; comparing the sets catches
    // one skipped or one that was not there at the start.
    EXPECT_EQ(found.size(), all.size()) << "mode " << mode;
    EXPECT_EQ(unique, all) << "mode " << mode;
  }
}

}  // namespace
}  // namespace truvel::host
