// The system-call layer: a descriptor closed exactly once, a rename that
// never replaces, and when a name's directory is missing.
#include "host/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace truvel::host {
namespace {

namespace fs = testing_support::fs;
using testing_support::TempDir;
using testing_support::writeFile;

// F_GETFD just reads the descriptor's flags, so asking changes nothing; it fails when the number
// isn't open.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(HostSystem, UniqueFdClosesOnceAndMovesOwnership) {
  TempDir dir;
  writeFile(dir / "f", "x");
  // Declared outside the block so that the number can still be checked once all three owners are
  // gone.
  int raw = -1;
  {
    UniqueFd first = openPath((dir / "f").string(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(first.valid());
    raw = first.get();
    UniqueFd second = std::move(first);
    // The source must be empty after the move. If both objects kept the number, it would be closed
    // twice, and the second close could hit a file opened since under that number.
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(isOpenDescriptor(raw));
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(isOpenDescriptor(raw));
  }
  EXPECT_FALSE(isOpenDescriptor(raw));
}

TEST(HostSystem, RenameWithoutReplacingKeepsBothFilesWhenTheNameIsTaken) {
  TempDir dir;
  writeFile(dir / "a", "old");
  writeFile(dir / "b", "taken");
  EXPECT_EQ(renameWithoutReplacing(AT_FDCWD, (dir / "a").string(), AT_FDCWD, (dir / "b").string()), EEXIST);
  EXPECT_EQ(testing_support::readFile(dir / "b"), "taken");
  EXPECT_TRUE(fs::exists(dir / "a"));
  // The refused rename left "a" in place, so the same source can now go to the free name "c".
  EXPECT_EQ(renameWithoutReplacing(AT_FDCWD, (dir / "a").string(), AT_FDCWD, (dir / "c").string()), 0);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(testing_support::readFile(dir / "c"), "old");
}

TEST(HostSystem, ParentMissingWhenTheDirectoryIsGoneOrNoDirectory) {
  TempDir dir;
  writeFile(dir / "file", "x");
  // Only the directory part counts: "x" itself doesn't exist in the first row, yet nothing is
  // missing. A regular file standing where the directory should be counts as a missing directory.
  const struct {
    std::string path;
    bool missing;
  } cases[] = {
      {(dir / "x").string(), false},
      {(dir / "nodir" / "x").string(), true},
      {(dir / "file" / "x").string(), true},
      {"/x", false},
      {"x", false},  // the current directory
  };
  for (const auto& c : cases) EXPECT_EQ(parentMissing(c.path), c.missing) << c.path;
}

}  // namespace
}  // namespace truvel::host
