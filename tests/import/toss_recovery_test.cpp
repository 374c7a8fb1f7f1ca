// What the next run makes of a dead batch's records on the board as it
// finds it: records written only into zeros, nothing or their own bytes,
// never over a record of the board's.
#include <gtest/gtest.h>

#include "import/toss_recovery.h"

using namespace truvel;

namespace {

constexpr int64_t r = static_cast<int64_t>(recordSize);

// A record whose text starts at `textStart`, 10 bytes long.
RecordBytes recordAt(int32_t textStart, char from) {
  // The fill letter marks the owner: 'o' for the board's old records, 'B' for the batch, 'p' for
  // later posts. Within one owner only textStart differs.
  BaseRecord rec;
  rec.fromName.fill(from);
  rec.textStart = textStart;
  rec.textLength = 10;
  return encodeRecord(rec);
}

std::string bytesOf(const RecordBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The batch: three records with texts at 101, 111 and 121, to go after
// two records of the board's.
IntentRecords batch() {
  // The text range is half open: the last text starts at 121 and is 10 long, so textEnd is 131,
  // which is also where post(0) puts its text.
  IntentRecords ir;
  ir.board = 1;
  ir.at = 2 * r;
  ir.count = 3;
  ir.textStart = 101;
  ir.textEnd = 131;
  for (int32_t at : {101, 111, 121}) ir.records.push_back(recordAt(at, 'B'));
  return ir;
}

const std::string before = bytesOf(recordAt(1, 'o')) + bytesOf(recordAt(11, 'o'));
std::string ours(int i) { return bytesOf(batch().records[static_cast<std::size_t>(i)]); }
// A post the board took after the cut, its text after the batch's.
std::string post(int k) { return bytesOf(recordAt(131 + 10 * k, 'p')); }
std::string zeros(int64_t n) { return std::string(static_cast<std::size_t>(n), '\0'); }

}  // namespace

// A record of the batch already in the index is not written again, and the missing ones follow
// from where its neighbours are found. With one post ahead of the batch, ours(0) and ours(1) sit
// in slots 3 and 4, so record 2 goes to 5 * r, not 4 * r. When a post fills the slot a record
// would need, that record gets no fill.
TEST(ImportTossRecovery, WritesTheBatchsMissingRecordsOnlyWhereNothingOfTheBoardsIs) {
  struct Case {
    const char* what;
    std::string index;
    std::vector<std::pair<int64_t, int>> filled;  // (offset, which record of the batch), in order
  } cases[] = {
      {"whole", before + ours(0) + ours(1) + ours(2), {}},
      {"never appended", before, {{2 * r, 0}, {3 * r, 1}, {4 * r, 2}}},
      {"the last two zeros", before + ours(0) + zeros(2 * r), {{3 * r, 1}, {4 * r, 2}}},
      {"zeros and a partial record", before + ours(0) + zeros(r + 98), {{3 * r, 1}, {4 * r, 2}}},
      {"the first cut half way",
       before + ours(0).substr(0, 100) + zeros(77 + 2 * r),
       {{2 * r, 0}, {3 * r, 1}, {4 * r, 2}}},
      {"all zeros", before + zeros(3 * r), {{2 * r, 0}, {3 * r, 1}, {4 * r, 2}}},
      {"the board's posts where the batch was to go", before + post(0) + post(1), {}},
      {"a post after part of the batch and zeros", before + ours(0) + zeros(r) + post(0), {{3 * r, 1}}},
      {"the batch after a post the board made between its two holds",
       before + post(0) + ours(0) + ours(1),
       {{5 * r, 2}}},
      {"a flag the board set since",
       before + ours(0) + ours(1) + ours(2).substr(0, 170) + "\x01" + ours(2).substr(171),
       {}},
      {"an index cut short before the batch's place", before.substr(0, r), {}},
  };
  for (const Case& c : cases) {
    // No entries are passed: the record bytes in the intent are enough for this form.
    const RecordsRepair repair = planRecordsRepair(batch(), {}, c.index);
    EXPECT_EQ(repair.indexLength, static_cast<int64_t>(c.index.size())) << c.what;
    // With the bytes at hand the index is mended by filling, so it must not be shortened, even
    // where it ends in a partial record.
    EXPECT_FALSE(repair.cutBackTo) << c.what;
    std::vector<std::pair<int64_t, int>> filled;
    // Turns each fill back into a record number by its bytes. The three records differ in
    // textStart, so a fill matches one of them at most.
    for (const Board::RecordPlace& p : repair.fills)
      for (int i = 0; i < 3; ++i)
        if (bytesOf(p.bytes) == ours(i)) filled.emplace_back(p.at, i);
    EXPECT_EQ(filled, c.filled) << c.what;
  }
}

TEST(ImportTossRecovery, ThePreviousFormCutsBackOnlyItsOwnRecordsAndZeros) {
  IntentRecords previous = batch();
  // This form carries a hash over all three records in order instead of their bytes; at, count and
  // the text range stay as batch() set them.
  previous.records.clear();
  const std::string whole = ours(0) + ours(1) + ours(2);
  previous.hash = recordsHash(whole);
  // The entries cover the texts at 101 and 121 only; the record at 111 has none.
  const std::vector<IntentEntry> entries{
      {"1.MSG", ".truvel-5.claim.1.MSG", false, 1, 1, 0, 1, 101, 10},
      {"3.MSG", ".truvel-5.claim.3.MSG", false, 1, 1, 0, 1, 121, 10},
  };
  struct Case {
    const char* what;
    std::string index;
    bool cut;
  } cases[] = {
      {"whole", before + whole, false},
      {"torn: zeros after its first", before + ours(0) + zeros(2 * r), true},
      {"torn: a partial record of zeros", before + ours(0) + zeros(98), true},
      {"the board's posts after its first", before + ours(0) + post(0), false},
      {"never appended, the board's post there", before + post(0), false},
      {"never appended", before, false},
  };
  for (const Case& c : cases) {
    const RecordsRepair repair = planRecordsRepair(previous, entries, c.index);
    // Without the record bytes there is nothing to write back, so this form can only cut or leave
    // the index alone.
    EXPECT_TRUE(repair.fills.empty()) << c.what;
    EXPECT_EQ(repair.cutBackTo.has_value(), c.cut) << c.what;
    if (c.cut) {
      // The cut goes back to the batch's own start, after the board's two records, so the whole
      // ours(0) is dropped along with the zeros.
      EXPECT_EQ(*repair.cutBackTo, 2 * r) << c.what;
    }
  }
}

// A record counts by where its text starts, with the range's end excluded. The post starts at 131,
// so it is outside 101 to 131 and inside 131 to 132; 132 to 141 misses it although its text runs
// on to 140. The 100 bytes of ours(1) count only once the rest of the record is added.
TEST(ImportTossRecovery, PointsIntoSeesOnlyWholeRecordsAtTheTexts) {
  const std::string index = before + post(0) + ours(1).substr(0, 100);
  EXPECT_FALSE(pointsInto(index, 101, 131));
  EXPECT_TRUE(pointsInto(index + ours(1).substr(100), 101, 131));
  EXPECT_TRUE(pointsInto(index, 131, 132));
  EXPECT_FALSE(pointsInto(index, 132, 141));
}
