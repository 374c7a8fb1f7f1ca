// A board's files held open across many appends and reads: the bytes on
// disk are those of one append at a time, and texts read through the
// session's block are exactly those read straight from the file.
#include <gtest/gtest.h>

#include "formats/message_base.h"
#include "host/file.h"
#include "run/run_context.h"
#include "support/test_support.h"

using namespace truvel;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::string baseDirOf(const TempDir& d) { return d.str() + "/"; }

std::string textOf(int i) { return "text " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r"; }

}  // namespace

TEST(FormatsBoardSession, AppendsInASessionWriteWhatSingleAppendsWrite) {
  TempDir withSession, without;
  std::string console;
  RunContext a(&console), b(&console);
  a.settings.baseDir = baseDirOf(withSession);
  b.settings.baseDir = baseDirOf(without);
  {
    BoardSession session(a, 4);
    for (int i = 0; i < 300; ++i) {
      BaseRecord rec;
      rec.destNode = static_cast<int16_t>(i);
      appendToBase(a, 4, textOf(i), rec);
    }
    // Another board during the session goes through its own files.
    BaseRecord other;
    appendToBase(a, 5, "elsewhere", other);
  }
  for (int i = 0; i < 300; ++i) {
    BaseRecord rec;
    rec.destNode = static_cast<int16_t>(i);
    appendToBase(b, 4, textOf(i), rec);
  }
  EXPECT_EQ(readFile(withSession / "MBase.004"), readFile(without / "MBase.004"));
  EXPECT_EQ(readFile(withSession / "MData.004"), readFile(without / "MData.004"));
  EXPECT_EQ(readFile(withSession / "MBase.005"), "elsewhere");
  EXPECT_FALSE(a.boardFiles.active);
  EXPECT_FALSE(a.boardFiles.text.isOpen());
}

TEST(FormatsBoardSession, BlockReadsGiveTheFilesOwnBytes) {
  TempDir dir;
  std::string all;
  for (int i = 0; all.size() < 200000; ++i) all += static_cast<char>('A' + i % 26) + std::to_string(i);
  writeFile(dir / "MBase.001", all);
  std::string console;
  RunContext ctx(&console);
  ctx.settings.baseDir = baseDirOf(dir);
  BoardSession session(ctx, 1);
  host::File local;
  host::File& text = boardTextFile(ctx, 1, local);
  ASSERT_TRUE(ctx.boardFiles.text.isOpen());
  const int32_t size = static_cast<int32_t>(all.size());
  const struct {
    int32_t start;
    int16_t length;
  } cases[] = {
      {1, 100},         {101, 32767},  {65530, 20},   {65537, 1},  // across a block's end
      {50, 10},         {size - 5, 100}, {size + 1, 10}, {size + 500, 10},
      {0, 10},          {10, 0},       {10, -3},      {131000, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    EXPECT_EQ(readBaseText(ctx.boardFiles, c.start, c.length), readBaseText(text, c.start, c.length));
  }
}
