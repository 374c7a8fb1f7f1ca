// Files opened for one purpose: failure codes, reads past the end, lines.
#include "host/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "report/failure_codes.h"
#include "support/test_support.h"

namespace truvel::host {
namespace {

namespace fs = testing_support::fs;
using testing_support::failureOf;
using testing_support::TempDir;
using testing_support::writeFile;

// Opening reports its failure as a return value and throws nothing, so a caller may ignore it. The
// File then stays closed, and whichever of readAt, append, writeAt or length comes first fails
// with 52 instead of the opening's own code.
TEST(HostFile, FailedOpeningIsPassedOverAndTheFirstUseIsCodeFiftyTwo) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  // A missing last name gives 53, but a missing directory on the way gives 76 in either mode. The
  // 300-byte name is over the usual limit of 255 bytes for one name and shares code 64 with the
  // empty path.
  const struct {
    std::string path;
    OpenMode mode;
    int code;
  } cases[] = {
      {(dir / "missing").string(), OpenMode::read, 53},
      {(dir / "nodir" / "x").string(), OpenMode::read, 76},
      {(dir / "nodir" / "x").string(), OpenMode::append, 76},
      {(dir / "sub").string(), OpenMode::read, 75},
      {(dir / "sub").string(), OpenMode::append, 75},
      {"", OpenMode::read, 64},
      {dir.str() + "/" + std::string(300, 'n'), OpenMode::append, 64},
  };
  for (const auto& c : cases) {
    File f;
    EXPECT_EQ(f.open(c.path, c.mode), c.code) << c.path;
    EXPECT_FALSE(f.isOpen());
    char b;
    EXPECT_EQ(failureOf([&] { f.readAt(0, &b, 1); }), 52) << c.path;
    EXPECT_EQ(failureOf([&] { f.append("x"); }), 52) << c.path;
    EXPECT_EQ(failureOf([&] { f.writeAt(0, "x", 1); }), 52) << c.path;
    EXPECT_EQ(failureOf([&] { (void)f.length(); }), 52) << c.path;
    // The first use names the opening that failed, and why (a file never
    // named has no opening to name).
    if (c.path.empty()) continue;
    // The exception is caught here by hand because failureOf yields only the code, while these
    // checks need the call, path and error number it carries.
    try {
      f.requireOpen();
      ADD_FAILURE() << c.path;
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.call.verb, "open") << c.path;
      EXPECT_EQ(failure.call.path, c.path);
      EXPECT_NE(failure.err, 0) << c.path;
    }
  }
  // The append cases must leave nothing behind: neither "nodir" nor a file may have been made by
  // an opening that failed.
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"sub"});
}

TEST(HostFile, ReadingPastTheEndIsCodeSixtyTwo) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  File f;
  ASSERT_EQ(f.open((dir / "f").string(), OpenMode::read), 0);
  char b[4] = {};
  // Offset 1 plus 2 bytes ends exactly at the length of 3, which is still allowed; asking for 3
  // bytes would end at 4 and fails as a whole.
  EXPECT_EQ(failureOf([&] { f.readAt(1, b, 2); }), 0);
  EXPECT_EQ(std::string(b, 2), "bc");
  EXPECT_EQ(failureOf([&] { f.readAt(1, b, 3); }), 62);
  // Unlike readAt, readSomeAt accepts a short read and returns the count: from offset 2 only "c"
  // is left.
  EXPECT_EQ(f.readSomeAt(2, b, 4), 1u);
}

TEST(HostFile, CreateExclusiveRefusesATakenName) {
  TempDir dir;
  writeFile(dir / "2.msg", "old");
  File f;
  EXPECT_EQ(f.open((dir / "2.msg").string(), OpenMode::createExclusive), 58);
  EXPECT_EQ(testing_support::readFile(dir / "2.msg"), "old");
  // The same File is used again, so a refused opening must leave it fit for another.
  ASSERT_EQ(f.open((dir / "3.msg").string(), OpenMode::createExclusive), 0);
  f.append("new");
  f.close();
  EXPECT_EQ(testing_support::readFile(dir / "3.msg"), "new");
}

TEST(HostFile, ClosingTogetherClosesThoseFilesAndNoOther) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  // Descriptors in a row, with one not to be closed in the middle and one
  // of the batch already closed.
  std::array<File, 6> files;
  for (File& f : files) ASSERT_EQ(f.open((dir / "f").string(), OpenMode::read), 0);
  // The numbers are noted while the files are open, so that the system itself can be asked about
  // them after closeAll.
  std::vector<int> given;
  for (const File& f : files) given.push_back(f.descriptor());
  files[4].close();
  // The batch may hold a null pointer and a file already closed; both must be passed over without
  // stopping the rest.
  std::vector<File*> batch{&files[0], &files[1], &files[3], &files[4], &files[5], nullptr};
  File::closeAll(batch);
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) {
    EXPECT_FALSE(files[i].isOpen()) << i;
    // files[4] was closed before the batch, so its old number would say nothing about closeAll.
    if (i != 4) {
      EXPECT_EQ(::fcntl(given[i], F_GETFD), -1) << "descriptor " << given[i] << " still open";
    }
  }
  ASSERT_TRUE(files[2].isOpen());
  EXPECT_NE(::fcntl(given[2], F_GETFD), -1) << "descriptor " << given[2] << " closed though not given";
  EXPECT_EQ(files[2].length(), 3);
}

TEST(HostLineReader, LinesEndInLineFeedWithOrWithoutCarriageReturn) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\rb\r\nc\r", {"a\rb", "c"}},
      {std::string(20000, 'x') + "\r\ny", {std::string(20000, 'x'), "y"}},  // longer than one read
      // The CR of a CR LF as the last byte of one read, the LF the first of the next.
      {std::string(16383, 'x') + "\r\ny\r\n", {std::string(16383, 'x'), "y"}},
      {"a\n" + std::string(200000, 'z') + "\nb", {"a", std::string(200000, 'z'), "b"}},  // across many reads
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "t", c.bytes);
    File f;
    ASSERT_EQ(f.open((dir / "t").string(), OpenMode::read), 0);
    LineReader reader(f);
    std::vector<std::string> got;
    std::string line;
    while (reader.next(line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.bytes.substr(0, 20);
    // Reading on after the end must keep answering false; the loop has already used up the first
    // false.
    EXPECT_FALSE(reader.next(line));
  }
}

}  // namespace
}  // namespace truvel::host
