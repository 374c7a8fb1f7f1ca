// A board's files held open across many appends and reads: the bytes on
// disk are those of one append at a time, the files are closed with the
// board, and texts read through the board's block are exactly those read
// straight from the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "formats/board_append.h"
#include "formats/message_base.h"
#include "host/file.h"
#include "host/file_system.h"
#include "support/test_support.h"

using namespace truvel;
using testing_support::appendOne;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::string baseDirOf(const TempDir& d) { return d.str() + "/"; }

std::string textOf(int i) {
  return "text " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r";
}

// How many descriptors of this process are open on files inside `dir`.
int descriptorsInto(const TempDir& dir) {
  const std::string prefix = std::filesystem::canonical(dir.path()).string() + "/";
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) ++open;
  }
  return open;
}

}  // namespace

TEST(FormatsBoard, AppendsThroughOneBoardWriteWhatSingleAppendsWrite) {
  TempDir withBoard, without;
  host::FileSystem a, b;
  {
    Board board(a, baseDirOf(withBoard), 4);
    for (int i = 0; i < 300; ++i) {
      BaseRecord rec;
      rec.destNode = static_cast<int16_t>(i);
      appendOne(board, textOf(i), rec);
    }
    // Another board at the same time goes through its own files.
    BaseRecord other;
    Board elsewhere(a, baseDirOf(withBoard), 5);
    appendOne(elsewhere, "elsewhere", other);
    EXPECT_GT(descriptorsInto(withBoard), 0);
  }
  for (int i = 0; i < 300; ++i) {
    BaseRecord rec;
    rec.destNode = static_cast<int16_t>(i);
    Board single(b, baseDirOf(without), 4);
    appendOne(single, textOf(i), rec);
  }
  EXPECT_EQ(readFile(withBoard / "MBase.004"), readFile(without / "MBase.004"));
  EXPECT_EQ(readFile(withBoard / "MData.004"), readFile(without / "MData.004"));
  EXPECT_EQ(readFile(withBoard / "MBase.005"), "elsewhere");
  // The board's files close with it.
  EXPECT_EQ(descriptorsInto(withBoard), 0);
}

TEST(FormatsBoard, BlockReadsGiveTheFilesOwnBytes) {
  TempDir dir;
  std::string all;
  for (int i = 0; all.size() < 200000; ++i) all += static_cast<char>('A' + i % 26) + std::to_string(i);
  writeFile(dir / "MBase.001", all);
  host::FileSystem fs;
  Board board(fs, baseDirOf(dir), 1);
  // What lies inside the file of the bytes start to start + length - 1.
  auto inFile = [&](int32_t start, int16_t length) -> std::string {
    if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > all.size()) return {};
    return all.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
  };
  const int32_t size = static_cast<int32_t>(all.size());
  const struct {
    int32_t start;
    int16_t length;
  } cases[] = {
      {1, 100}, {101, 32767},    {65530, 20},    {65537, 1},  // across a block's end
      {50, 10}, {size - 5, 100}, {size + 1, 10}, {size + 500, 10}, {0, 10}, {10, 0}, {10, -3}, {131000, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    BaseRecord rec;
    rec.textStart = c.start;
    rec.textLength = c.length;
    EXPECT_EQ(board.readText(rec), std::optional<std::string>(inFile(c.start, c.length)));
  }
}

TEST(FormatsBoard, BatchAppendsWriteOnlyTheTextsThatStayWithin2GiB) {
  TempDir dir;
  host::FileSystem fs;
  // A sparse text file 10 bytes short of the last position a record can hold.
  const int64_t start = textPositionLimit - 10;
  writeFile(dir / "MBase.004", "");
  std::filesystem::resize_file(dir / "MBase.004", static_cast<uintmax_t>(start));
  Board board(fs, baseDirOf(dir), 4);
  struct Case {
    std::vector<std::size_t> lengths;
    std::size_t taken;
  };
  // textStart is start + 1: a text fits while textStart + textLength <= 2^31 - 1.
  for (const Case& c : {Case{{4, 5, 1}, 2}, Case{{9}, 1}, Case{{10}, 0}, Case{{0, 0}, 2}}) {
    std::string joined;
    for (std::size_t n : c.lengths) joined += std::string(n, 't');
    Board::TextsPlaced placed = board.appendTexts(joined, c.lengths);
    EXPECT_EQ(placed.count, c.taken) << c.lengths.size() << " texts from " << c.lengths.front();
    EXPECT_EQ(placed.start, start + 1);
    // What was not taken was not written either.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < placed.count; ++i) bytes += c.lengths[i];
    EXPECT_EQ(std::filesystem::file_size(dir / "MBase.004"), static_cast<uintmax_t>(start) + bytes);
    std::filesystem::resize_file(dir / "MBase.004", static_cast<uintmax_t>(start));
  }
}
