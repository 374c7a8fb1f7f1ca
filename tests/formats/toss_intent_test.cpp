// The intent of a toss batch: what is written is read back whole, and a
// file that a cut tore or anything else damaged reads as no intent at all.
#include <gtest/gtest.h>

#include "formats/toss_intent.h"

using namespace truvel;

namespace {

std::vector<IntentEntry> twoEntries() {
  return {IntentEntry{"2.msg", ".truvel-7.claim.2.msg", false, 1234, 1234, 0x0123456789abcdefull, 1, 1, 300},
          IntentEntry{"LONG.MSG", ".truvel-7.claim.LONG.MSG", true, 40000, 16384, ~0ull, 213, 2147480000, 32767}};
}

bool sameEntries(const std::vector<IntentEntry>& a, const std::vector<IntentEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const IntentEntry &x = a[i], &y = b[i];
    if (x.name != y.name || x.claim != y.claim || x.cut != y.cut || x.size != y.size || x.read != y.read ||
        x.hash != y.hash || x.board != y.board || x.textStart != y.textStart || x.textLength != y.textLength)
      return false;
  }
  return true;
}

}  // namespace

TEST(FormatsTossIntent, ReadsBackWhatWasWritten) {
  for (const auto& entries : {twoEntries(), std::vector<IntentEntry>{}}) {
    auto back = decodeIntent(encodeIntent(entries));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(sameEntries(back->entries, entries));
    EXPECT_FALSE(back->records);
  }
}

TEST(FormatsTossIntent, ReadsBackWhereTheRecordsWereToGo) {
  const IntentRecords place{213, 177LL * 70000, 256, 0xfedcba9876543210ull};
  auto back = decodeIntent(encodeIntent(twoEntries(), place));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(sameEntries(back->entries, twoEntries()));
  ASSERT_TRUE(back->records);
  EXPECT_EQ(back->records->board, 213);
  EXPECT_EQ(back->records->at, 177LL * 70000);
  EXPECT_EQ(back->records->count, 256);
  EXPECT_EQ(back->records->hash, 0xfedcba9876543210ull);
  const std::string whole = encodeIntent(twoEntries(), place);
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(decodeIntent(whole.substr(0, n))) << n;
}

TEST(FormatsTossIntent, ATornOrDamagedFileIsNoIntent) {
  const std::string whole = encodeIntent(twoEntries());
  // Every cut short of the whole file, as a cut during its write leaves it.
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(decodeIntent(whole.substr(0, n))) << n;
  // A byte changed anywhere, and lines dropped with a trailer made to match.
  for (std::size_t at : {std::size_t{0}, whole.find('\t') + 1, whole.size() / 2, whole.size() - 2}) {
    std::string changed = whole;
    changed[at] = changed[at] == '1' ? '2' : '1';
    EXPECT_FALSE(decodeIntent(changed)) << at;
  }
  std::string firstLine = whole.substr(0, whole.find('\n') + 1);
  EXPECT_FALSE(decodeIntent(firstLine + "end 2 " + std::string(16, '0') + "\n"));
}

TEST(FormatsTossIntent, HashIsFnv1a64) {
  EXPECT_EQ(contentHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(contentHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(contentHash("foobar"), 0x85944171f73967e8ull);
}
