// The intent of a toss batch: what is written is read back whole; a file
// cut short during its write reads as torn, anything else as damaged.
#include <gtest/gtest.h>

#include "formats/toss_intent.h"

using namespace truvel;

namespace {

// The two entries sit at opposite ends of the fields' ranges. The first is a small message read
// whole, with size and read both 1234. The second is cut, 16384 of 40000 bytes read, with a hash
// of all ones and the text length at 32767.
std::vector<IntentEntry> twoEntries() {
  return {IntentEntry{"2.msg", ".truvel-7.claim.2.msg", false, 1234, 1234, 0x0123456789abcdefull, 1, 1, 300},
          IntentEntry{"LONG.MSG", ".truvel-7.claim.LONG.MSG", true, 40000, 16384, ~0ull, 213, 2147480000, 32767}};
}

IntentRecords twoRecords() {
  IntentRecords r;
  r.board = 213;
  // The LL suffix here and on the text's end keeps the arithmetic in 64 bits.
  r.at = 177LL * 70000;
  r.count = 2;
  r.textStart = 1;
  // This comes to 2147512767, past the largest signed 32-bit value, 2147483647, so a round trip
  // that narrowed the field would show.
  r.textEnd = 2147480000LL + 32767;
  // Records are raw bytes, not text. Zero bytes, high bytes and a leading 0xFF must all come
  // through the encoding unchanged, and the two fills differ so that swapped records are noticed.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xA5}}) {
    RecordBytes bytes;
    bytes.fill(fill);
    bytes[0] = 0xFF;
    r.records.push_back(bytes);
  }
  return r;
}

// Compares field by field; a field added to IntentEntry has to be added here too, or its loss in a
// round trip goes unseen. The sizes are compared first, so b[i] stays in range.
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
  const ReadIntent back = decodeIntent(encodeIntent(twoEntries(), twoRecords()));
  ASSERT_EQ(back.state, IntentState::whole);
  EXPECT_TRUE(sameEntries(back.intent.entries, twoEntries()));
  // An assertion, not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(back.intent.records);
  const IntentRecords& r = *back.intent.records;
  EXPECT_EQ(r.board, 213);
  EXPECT_EQ(r.at, 177LL * 70000);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.textStart, 1);
  EXPECT_EQ(r.textEnd, 2147480000LL + 32767);
  EXPECT_EQ(r.records, twoRecords().records);
  // A hash is set only when the older form is read, as the next test shows; here the records
  // themselves are carried.
  EXPECT_FALSE(r.hash);
  // No bytes at all is a state of its own, neither torn nor damaged, which is why the prefix test
  // below starts at one byte.
  EXPECT_EQ(decodeIntent("").state, IntentState::empty);
}

TEST(FormatsTossIntent, ReadsThePreviousFormWithOneHashForTheRecords) {
  // The first line gives board, position, count and one hash in place of the records' bytes. The
  // second is an entry in field order: name, claim, cut, size, read, hash, board, text start 5,
  // text length 300.
  const std::string body =
      "records\t1\t354\t2\tfedcba9876543210\n2.msg\t.truvel-7.claim.2.msg\t0\t9\t9\t"
      "0123456789abcdef\t1\t5\t300\n";
  // The 1 counts entry lines only; the records line is not included.
  const ReadIntent back = decodeIntent(sealIntent(body, 1));
  ASSERT_EQ(back.state, IntentState::whole);
  ASSERT_TRUE(back.intent.records);
  EXPECT_EQ(back.intent.records->hash, 0xfedcba9876543210ull);
  EXPECT_EQ(back.intent.records->at, 354);
  EXPECT_TRUE(back.intent.records->records.empty());
  ASSERT_EQ(back.intent.entries.size(), 1u);
  EXPECT_EQ(back.intent.entries[0].textStart, 5);
}

TEST(FormatsTossIntent, EveryPrefixIsTornAndKeepsItsWholeLines) {
  const std::string whole = encodeIntent(twoEntries(), twoRecords());
  // The length of the first line with its LF. A prefix one byte shorter lacks that LF, and its
  // records must not be taken yet.
  const std::size_t firstLine = whole.find('\n') + 1;
  for (std::size_t n = 1; n < whole.size(); ++n) {
    const ReadIntent torn = decodeIntent(whole.substr(0, n));
    ASSERT_EQ(torn.state, IntentState::torn) << n;
    EXPECT_EQ(torn.intent.records.has_value(), n >= firstLine) << n;
  }
}

TEST(FormatsTossIntent, ADamagedFileIsToldFromATornOne) {
  const std::string whole = encodeIntent(twoEntries(), twoRecords());
  const std::string entry = "\t0\t9\t9\t0123456789abcdef\t1\t5\t300\n";
  // Everything before the first entry's name, so each case below can put an entry of its own
  // behind a valid start.
  const std::string head = whole.substr(0, whole.find("2.msg"));
  // The sealed cases carry a seal made for their own text, so it is the check of names and claims
  // that must refuse them. The last case has no seal and would pass for a torn file if its name
  // did not lead outside.
  const std::string cases[] = {
      whole + "x",                                                           // bytes appended
      whole + "records\t1\n",                                                // a line appended
      whole.substr(0, 10) + "#" + whole.substr(11),                          // a byte changed
      "garbage\n",                                                           // not an intent
      sealIntent(head + "../victim\t.truvel-7.claim.../victim" + entry, 1),  // a name outside
      sealIntent(head + "2.msg\t../2.msg" + entry, 1),                       // a claim outside
      sealIntent(head + "2.msg\t.truvel-7.claim.3.msg" + entry, 1),          // another name's claim
      sealIntent(head + "2.msg\t2.msg" + entry, 1),                          // not our claim form
      sealIntent(head + "..\t.truvel-7.claim..." + entry, 1),
      sealIntent(head + "victim\t.truvel-7.claim.victim" + entry, 1),  // no message's name
      head + "../victim\t.truvel-7.claim.../victim" + entry,           // torn, naming outside
  };
  for (const std::string& c : cases) EXPECT_EQ(decodeIntent(c).state, IntentState::damaged) << c.substr(0, 60);
}

TEST(FormatsTossIntent, HashIsFnv1a64) {
  // Fixed values catch a changed hash that the tests above would miss, as they seal and decode
  // with the same code. Empty input leaves the FNV offset basis untouched.
  EXPECT_EQ(contentHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(contentHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(contentHash("foobar"), 0x85944171f73967e8ull);
}
