// The plan of a toss batch: its records' bytes and positions, and which
// sources its intent tells the next run to give up (the -D rule).
#include <gtest/gtest.h>

#include "import/toss_batch.h"

using namespace truvel;

namespace {

// The subject's first byte is the name's first letter, which is how the test tells A's record from
// B's after planning. No text position is set here, so the positions checked later have to come
// from planBatch.
BatchMessage message(const std::string& name, const std::string& claimed, bool cut, std::size_t textLength) {
  BaseRecord record;
  record.subject[0] = name[0];
  return BatchMessage{.name = name,
                      .claimed = claimed,
                      .textCut = cut,
                      .size = 500,
                      .read = 400,
                      .hash = 0x1234,
                      .record = record,
                      .textLength = textLength};
}

}  // namespace

TEST(ImportTossBatch, PlansPositionsRecordsAndTheSourcesToGiveUp) {
  struct Case {
    const char* what;
    std::string claimed;
    bool cut;
    bool noKill;
    // In these rows a claimed source is given up without -D whether cut or not, while under -D it
    // is given up when it was cut.
    bool entry;  // its source is given up, so the intent names it
  } cases[] = {
      {"claimed", ".truvel-9.claim.A.MSG", false, false, true},
      {"claimed, cut", ".truvel-9.claim.A.MSG", true, false, true},
      {"a dead claim with -D: gets its name back", ".truvel-9.claim.A.MSG", false, true, false},
      {"cut with -D: to its backup name", ".truvel-9.claim.A.MSG", true, true, true},
      {"kept by -D under its name", "", false, true, false},
  };
  for (const Case& c : cases) {
    // B.MSG is unclaimed and uncut in each row and earns no entry, so the entry count depends on
    // A.MSG alone.
    const std::vector<BatchMessage> batch{message("A.MSG", c.claimed, c.cut, 300), message("B.MSG", "", false, 45)};
    const BatchPlan plan = planBatch(batch, 7, 1001, 177 * 4, c.noKill);
    EXPECT_EQ(plan.place.board, 7) << c.what;
    EXPECT_EQ(plan.place.at, 177 * 4) << c.what;
    EXPECT_EQ(plan.place.count, 2) << c.what;
    EXPECT_EQ(plan.place.textStart, 1001) << c.what;
    // The end is exclusive: 1001 + 300 + 45 = 1346, the position just after B's text.
    EXPECT_EQ(plan.place.textEnd, 1001 + 300 + 45) << c.what;
    ASSERT_EQ(plan.records.size(), 2 * recordSize) << c.what;
    ASSERT_EQ(plan.place.records.size(), 2u) << c.what;
    for (std::size_t i = 0; i < 2; ++i) {
      const BaseRecord r = decodeRecord(plan.place.records[i]);
      // Texts lie back to back in batch order, so B's starts at 1001 + 300 = 1301.
      EXPECT_EQ(r.textStart, i == 0 ? 1001 : 1301) << c.what;
      EXPECT_EQ(r.textLength, i == 0 ? 300 : 45) << c.what;
      EXPECT_EQ(r.subject[0], batch[i].name[0]) << c.what;
      // The plan holds the records twice, as one string and as an array per record; both must
      // agree byte for byte, with record i at i * recordSize.
      EXPECT_EQ(plan.records.substr(i * recordSize, recordSize),
                std::string(reinterpret_cast<const char*>(plan.place.records[i].data()), recordSize))
          << c.what;
    }
    // A wrong count has to end the test here, because entries[0] is read below.
    ASSERT_EQ(plan.entries.size(), c.entry ? 1u : 0u) << c.what;
    if (!c.entry) continue;
    const IntentEntry& e = plan.entries[0];
    EXPECT_EQ(e.name, "A.MSG");
    EXPECT_EQ(e.claim, c.claimed);
    EXPECT_EQ(e.cut, c.cut);
    EXPECT_EQ(e.size, 500);
    EXPECT_EQ(e.read, 400);
    EXPECT_EQ(e.hash, 0x1234u);
    EXPECT_EQ(e.board, 7);
    EXPECT_EQ(e.textStart, 1001);
    EXPECT_EQ(e.textLength, 300);
  }
}
