// What a new file owes to its directory: the group's bits in a setgid
// directory, the owner in another user's directory made in as root; and
// an existing file that is opened keeps its own.
#include "host/new_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/file.h"
#include "support/test_support.h"

namespace truvel::host {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

struct AccessCase {
  const char* what;
  NewFileFacts facts;
  std::optional<unsigned> mode;
  bool owned;  // given the directory's owner and group
};

TEST(HostNewFiles, TheDirectoryDecidesModeAndOwner) {
  constexpr unsigned dir = S_IFDIR | 0770U;
  constexpr unsigned shared = dir | S_ISGID;
  const AccessCase cases[] = {
      {"umask 022 in a setgid directory", {shared, 1000, 100, 1000, 0644}, 0664U, false},
      {"umask 077 in a setgid directory", {shared, 1000, 100, 1000, 0600}, 0660U, false},
      {"umask 007 in a setgid directory", {shared, 1000, 100, 1000, 0660}, std::nullopt, false},
      {"read-only owner in a setgid directory", {shared, 1000, 100, 1000, 0444}, std::nullopt, false},
      {"umask 022 elsewhere", {dir, 1000, 100, 1000, 0644}, std::nullopt, false},
      {"root in another user's directory", {dir, 1000, 100, 0, 0644}, std::nullopt, true},
      {"root in another user's setgid directory", {shared, 1000, 100, 0, 0644}, 0664U, true},
      {"root in its own directory", {dir, 0, 100, 0, 0644}, std::nullopt, false},
      {"a user in another user's directory", {shared, 1000, 100, 1001, 0640}, 0660U, false},
  };
  for (const AccessCase& c : cases) {
    const NewFileAccess access = newFileAccess(c.facts);
    EXPECT_EQ(access.mode, c.mode) << c.what;
    ASSERT_EQ(access.owner.has_value(), c.owned) << c.what;
    if (c.owned) {
      EXPECT_EQ(access.owner->user, c.facts.directoryOwner) << c.what;
      EXPECT_EQ(access.owner->group, c.facts.directoryGroup) << c.what;
    }
  }
}

TEST(HostNewFiles, OnlyAFileTheOpeningMadeIsSettled) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 02770), 0);
  writeFile(dir / "old", "x");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0600), 0);
  File old, made;
  EXPECT_TRUE(old.open((dir / "old").string(), OpenMode::readWrite).done());
  EXPECT_TRUE(made.open((dir / "new").string(), OpenMode::append).done());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  // The group's bits follow the owner's, whatever the umask took.
  EXPECT_EQ((st.st_mode >> 3) & 07, (st.st_mode >> 6) & 07);
}

}  // namespace
}  // namespace truvel::host
