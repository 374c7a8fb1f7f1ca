// The message base: the 177-byte record, board file names, the flag-bit
// operations, counting a board, appending, and rewriting flags in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/board_append.h"
#include "formats/formats_fixtures.h"
#include "formats/message_base.h"
#include "host/file.h"
#include "host/file_system.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "support/test_support.h"

using namespace truvel;
using namespace formats_fixtures;
using testing_support::appendOne;
using testing_support::BaseRec;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// A known record, written by hand; every field holds a value of its own.
std::string knownRecord() {
  // The pieces abut from offset 0 up to 171 + 6 = 177, so none of block's zero fill remains and a
  // field read one byte off gives a wrong value. Integers are laid low byte first: 2C 01 is 0x012C
  // = 300.
  return block(177, {
                        {0, padded("Ann Reader", 34, ' ')},
                        {34, fromHex("03 0E 59")},  // entryDate 14 Mar 89
                        {37, fromHex("09 05 1E")},  // entryTime 09:05:30
                        {40, fromHex("0C 16 1A")},  // originDate 22 Dec 26
                        {43, fromHex("17 3B 3B")},  // originTime 23:59:59
                        {46, padded("Hello there", 71, ' ')},
                        {117, fromHex("2C 01")},        // textLength 300
                        {119, fromHex("01 02 03 04")},  // textStart 0x04030201
                        {123, padded("Bob Sysop", 34, ' ')},
                        {157, fromHex("FA 00")},              // destNet 250
                        {159, fromHex("FF FF")},              // destNode -1
                        {161, fromHex("5A")},                 // destAux
                        {162, fromHex("00 80")},              // origNet -32768
                        {164, fromHex("34 12")},              // origNode 0x1234
                        {166, fromHex("A5")},                 // origAux
                        {167, fromHex("FF 7F")},              // cost 32767
                        {169, fromHex("26")},                 // statusFlags: net pending, network, echo pending
                        {170, fromHex("81")},                 // attributeFlags: KillSent, FileRequest
                        {171, fromHex("01 02 03 04 05 06")},  // reserved bytes the board may use
                    });
}

// The copy takes b.size() bytes whatever the length of s, so the caller must pass at least one
// whole record.
RecordBytes toRecordBytes(const std::string& s) {
  RecordBytes b{};
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// The closing slash is needed because the base's file names are joined straight onto the directory
// text, with no separator put in.
std::string baseDirOf(const TempDir& dir) { return dir.str() + "/"; }

// A record as the board would write it, with distinct names per number.
std::string boardRecord(int n) {
  // Text start, length and node are derived from n as well as the names, so a record that lands in
  // the wrong place differs from its neighbours in several fields. For n = 3 the start is 30 and
  // the length 3.
  BaseRec r;
  r.fromName = "Sender " + std::to_string(n);
  r.toName = "Reader " + std::to_string(n);
  r.subject = "Subject " + std::to_string(n);
  r.textStart = n * 10;
  r.textLength = n;
  r.destNet = 250;
  r.destNode = n;
  // Bits 1 and 2 are set, and bit 7 is left clear for the rewriting test to set.
  r.statusFlags = 0x06;
  return r.bytes();
}

}  // namespace

TEST(FormatsRecord, DecodesEveryFieldOfAKnownRecordAndWritesItBackByteExact) {
  BaseRecord r = decodeRecord(toRecordBytes(knownRecord()));
  EXPECT_EQ(asString(r.fromName), padded("Ann Reader", 34, ' '));
  EXPECT_EQ(r.entryDate, (PackedDate{3, 14, 89}));
  EXPECT_EQ(r.entryTime, (PackedTime{9, 5, 30}));
  EXPECT_EQ(r.originDate, (PackedDate{12, 22, 26}));
  EXPECT_EQ(r.originTime, (PackedTime{23, 59, 59}));
  EXPECT_EQ(asString(r.subject), padded("Hello there", 71, ' '));
  EXPECT_EQ(r.textLength, 300);
  EXPECT_EQ(r.textStart, 0x04030201);
  EXPECT_EQ(asString(r.toName), padded("Bob Sysop", 34, ' '));
  EXPECT_EQ(r.destNet, 250);
  // The node is a signed 16-bit value, so FF FF reads as -1; in the same way 00 80 is 0x8000 and
  // gives -32768 for origNet.
  EXPECT_EQ(r.destNode, -1);
  EXPECT_EQ(r.destAux, 0x5A);
  EXPECT_EQ(r.origNet, -32768);
  EXPECT_EQ(r.origNode, 0x1234);
  EXPECT_EQ(r.origAux, 0xA5);
  EXPECT_EQ(r.cost, 32767);
  EXPECT_EQ(r.statusFlags, 0x26);
  EXPECT_EQ(r.attributeFlags, 0x81);
  EXPECT_EQ(asString(r.reserved), fromHex("01 02 03 04 05 06"));
  // Encoding the decoded record must give back the same 177 bytes, reserved ones included, so a
  // record can pass through BaseRecord without losing what the board keeps there.
  EXPECT_EQ(asString(encodeRecord(r)), knownRecord());
}

TEST(FormatsRecord, BoardSuffixAndFileNames) {
  struct Case {
    int16_t board;
    const char* suffix;
  };
  // The suffix is three digits: shorter numbers are filled with zeros, longer ones keep their last
  // three (1234 gives 234), and a sign is dropped (-5 gives 005). Boards 234 and 1234 therefore
  // share a suffix.
  for (const Case& c : {Case{7, "007"}, Case{212, "212"}, Case{1234, "234"}, Case{-5, "005"}, Case{1, "001"},
                        Case{25, "025"}, Case{0, "000"}}) {
    EXPECT_EQ(boardSuffix(c.board), c.suffix) << c.board;
  }
  EXPECT_EQ(textFileName("", 212), "MBase.212");
  EXPECT_EQ(indexFileName("", 212), "MData.212");
  // The directory is used as given, closing backslash included.
  EXPECT_EQ(textFileName("C:\\KOMB\\", 7), "C:\\KOMB\\MBase.007");
  EXPECT_EQ(indexFileName("C:\\KOMB\\", 7), "C:\\KOMB\\MData.007");
}

TEST(FormatsBits, SetClearAndTestOnOneByteFlags) {
  EXPECT_EQ(setBit(uint8_t{0x00}, 2), 0x04);
  EXPECT_EQ(clearBit(uint8_t{0xFF}, 7), 0x7F);
  EXPECT_EQ(setBit(uint8_t{0x04}, 2), 0x04);
  EXPECT_EQ(clearBit(uint8_t{0x00}, 0), 0x00);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(setBit(uint8_t{0x00}, n), 1 << n);
    EXPECT_EQ(clearBit(uint8_t{0xFF}, n), 0xFF & ~(1 << n));
    // 0x26 is 0010 0110 in binary, hence bits 1, 2 and 5.
    EXPECT_EQ(testBit(uint8_t{0x26}, n), n == 1 || n == 2 || n == 5) << n;
  }
  // The byte after the bit's own byte is left alone in a longer string.
  EXPECT_EQ(clearBit(std::array<uint8_t, 2>{0xFF, 0xFF}, 3), (std::array<uint8_t, 2>{0xF7, 0xFF}));
}

class FormatsBase : public ::testing::Test {
 protected:
  TempDir dir;
  host::FileSystem fs;
  // Members are initialised in the order they are declared, so dir has to stay above baseDir,
  // which is built from it.
  std::string baseDir = baseDirOf(dir);

  // A new Board is made for each call, so a second append has to find its place from the files on
  // disk and not from state kept by the first. The text pointer comes back in rec, which the tests
  // then check.
  void append(int16_t board, std::string_view text, BaseRecord& rec) {
    Board b(fs, baseDir, board);
    appendOne(b, text, rec);
  }
};

TEST_F(FormatsBase, CountsABoardAndTellsTheCount) {
  const std::string empty = "KOMB Message Base is empty.";
  struct Case {
    int indexBytes;  // -1: no index at all
    int16_t count;
    std::string console;
  };
  // The count is the index size over 177, rounded to the nearest whole record. The turning point
  // after one record is 265.5 bytes, so 265 counts as 1 and 266 as 2.
  for (const Case& c : {
           Case{-1, 0, empty}, Case{0, 0, empty}, Case{531, 3, "KOMB Message Base contains 3 messages."},
           Case{177, 1, "KOMB Message Base contains 1 messages."},
           Case{265, 1, "KOMB Message Base contains 1 messages."},  // 1.497 records
           Case{266, 2, "KOMB Message Base contains 2 messages."},  // 1.503 records
       }) {
    SCOPED_TRACE(std::to_string(c.indexBytes) + " bytes");
    TempDir base;
    // With -1 nothing is written, which leaves countRecords to meet a directory without an index.
    if (c.indexBytes >= 0) writeFile(base / "MData.007", std::string(static_cast<std::size_t>(c.indexBytes), 'x'));
    const int32_t count = countRecords(fs, baseDirOf(base), 7);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(baseCountText(count), c.console);
    // A missing index is created empty; an existing one is left as it was.
    EXPECT_EQ(readFile(base / "MData.007").size(), static_cast<std::size_t>(std::max(c.indexBytes, 0)));
    // Counting creates the index at most; no MBase file may appear beside it.
    EXPECT_EQ(listDir(base.path()), std::vector<std::string>{"MData.007"});
  }
}

TEST_F(FormatsBase, FindsBoardFilesWhateverTheirCase) {
  writeFile(dir / "MDATA.007", boardRecord(1) + boardRecord(2));
  writeFile(dir / "mbase.007", "0123456789");
  EXPECT_EQ(countRecords(fs, baseDir, 7), 2);

  BaseRecord rec = decodeRecord(toRecordBytes(knownRecord()));
  append(7, "abc", rec);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"MDATA.007", "mbase.007"}));
  EXPECT_EQ(readFile(dir / "mbase.007"), "0123456789abc");
  // Text positions count from 1: the file held 10 bytes, so the new text starts at 11.
  EXPECT_EQ(rec.textStart, 11);
  EXPECT_EQ(readFile(dir / "MDATA.007").size(), 3 * 177u);
}

TEST_F(FormatsBase, AppendsTextThenRecordEachAfterTheLast) {
  // The length is passed because the text ends in a NUL, which a plain literal would lose: 10
  // letters and blanks, the CR and the NUL make 12.
  const std::string first("First text\r\0", 12);
  const std::string second("Second\r", 7);
  BaseRecord rec = decodeRecord(toRecordBytes(knownRecord()));
  append(7, first, rec);
  EXPECT_EQ(rec.textStart, 1);
  EXPECT_EQ(rec.textLength, 12);
  // rec still carries the pointer of the first append; both of its fields must be replaced, giving
  // start 1 + 12 = 13 and length 7.
  append(7, second, rec);
  EXPECT_EQ(rec.textStart, 13);
  EXPECT_EQ(rec.textLength, 7);

  EXPECT_EQ(readFile(dir / "MBase.007"), first + second);
  // Each record is the known one with only its text pointer filled in.
  auto expected = [&](const std::string& start, const std::string& length) {
    // The length sits at offset 117 and the start at 119, both low byte first, so 0D 00 00 00
    // stands for 13.
    std::string r = knownRecord();
    r.replace(117, 2, fromHex(length));
    r.replace(119, 4, fromHex(start));
    return r;
  };
  EXPECT_EQ(readFile(dir / "MData.007"), expected("01 00 00 00", "0C 00") + expected("0D 00 00 00", "07 00"));
}

TEST_F(FormatsBase, AppendToAPartialIndexLeavesWholeRecordsAndLosesNone) {
  // The index is counted to the nearest whole record: a short tail is
  // overwritten by the appended record, a long one is completed with zeros
  // and the record goes after it.
  struct Case {
    std::size_t tail;
    std::size_t recordsAfter;
  };
  // Half a record is 88.5 bytes, so 88 and 89 lie on either side of the rounding. A tail of 88 is
  // dropped and the new record becomes the third; a tail of 89 counts as the third and the new
  // record is the fourth.
  for (const Case& c : {Case{50, 3}, Case{120, 4}, Case{88, 3}, Case{89, 4}}) {
    SCOPED_TRACE(c.tail);
    TempDir base;
    // append builds its Board from baseDir, so it is pointed at this case's own directory;
    // otherwise the cases would share the fixture's files.
    baseDir = baseDirOf(base);
    const std::string whole = boardRecord(1) + boardRecord(2);
    const std::string tail(c.tail, 'P');
    writeFile(base / "MData.007", whole + tail);
    writeFile(base / "MBase.007", std::string(20, 't'));
    BaseRecord rec = decodeRecord(toRecordBytes(knownRecord()));
    append(7, "new", rec);

    const std::string index = readFile(base / "MData.007");
    ASSERT_EQ(index.size(), c.recordsAfter * 177);
    EXPECT_EQ(index.substr(0, whole.size()), whole);
    if (c.recordsAfter == 4) {
      // The third record starts at 2 * 177 = 354 and keeps the tail's bytes, filled up with zeros
      // to a full 177.
      EXPECT_EQ(index.substr(354, 177), tail + std::string(177 - c.tail, '\0'));
    }
    std::string appended = knownRecord();
    // Six bytes replace length and start together: 03 00 is the 3 bytes of "new", and 15 00 00 00
    // is 21, one past the 20 bytes already there.
    appended.replace(117, 6, fromHex("03 00 15 00 00 00"));
    EXPECT_EQ(index.substr((c.recordsAfter - 1) * 177), appended);
    EXPECT_EQ(readFile(base / "MBase.007"), std::string(20, 't') + "new");
  }
}

// A directory bearing the text file's name makes writing the text fail, while the index beside it
// could still be written.
TEST_F(FormatsBase, TextIsWrittenBeforeItsRecord) {
  // When the text cannot be written, no record may point at it.
  std::filesystem::create_directory(dir / "MBase.007");
  writeFile(dir / "MData.007", boardRecord(1));
  BaseRecord rec = decodeRecord(toRecordBytes(knownRecord()));
  try {
    append(7, "lost", rec);
    FAIL() << "the append went through";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, 52);
    EXPECT_EQ(f.form, ReportForm::hashLine);
  }
  // The index must be byte for byte what it was, which shows that the failure came before any
  // record was added.
  EXPECT_EQ(readFile(dir / "MData.007"), boardRecord(1));
}

TEST_F(FormatsBase, AMissingBaseDirectoryIsFatalInTheBaseGroup) {
  try {
    (void)countRecords(fs, dir.str() + "/no/such/", 7);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, 52);
    EXPECT_EQ(f.form, ReportForm::hashLine);
  }
  // The failure must not leave a part of the missing path behind.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST_F(FormatsBase, RewritingFlagsChangesOnlyTheTwoFlagBytesOfThatRecord) {
  // The record to change lies between two others, so a write that strays in either direction shows
  // up in the comparison.
  std::string before = boardRecord(1) + knownRecord() + boardRecord(3);
  writeFile(dir / "MData.007", before);
  {
    // The inner scope ends the Board's life before the file is read back.
    Board board(fs, baseDir, 7);
    EXPECT_EQ(asString(encodeRecord(board.readRecord(2))), knownRecord());
    board.rewriteCurrent({2}, [](BaseRecord& rec) {
      // 0xD9 and 0x7E are the complements of the record's 0x26 and 0x81, so all sixteen flag bits
      // have to change.
      rec.statusFlags = 0xD9;
      rec.attributeFlags = 0x7E;
    });
  }

  std::string after = readFile(dir / "MData.007");
  ASSERT_EQ(after.size(), before.size());
  // Records are numbered from 1, so record 2 starts at 177 and its flag bytes lie at 177 + 169 and
  // 177 + 170.
  before[177 + 169] = static_cast<char>(0xD9);
  before[177 + 170] = static_cast<char>(0x7E);
  EXPECT_EQ(after, before);
}

TEST_F(FormatsBase, ReadingARecordPastTheIndexEndGivesZeros) {
  writeFile(dir / "MData.007", boardRecord(1) + std::string(100, 'P'));
  Board board(fs, baseDir, 7);
  // The index holds 277 bytes, so record 2 has 100 of its own and 77 zeros make up the rest.
  // Record 3 would start at 354, past the end, and is all zeros.
  EXPECT_EQ(asString(encodeRecord(board.readRecord(2))), std::string(100, 'P') + std::string(77, '\0'));
  EXPECT_EQ(asString(encodeRecord(board.readRecord(3))), std::string(177, '\0'));
}

TEST_F(FormatsBase, BaseTextReadsOnlyWhatTheTextFileHolds) {
  writeFile(dir / "MBase.007", "0123456789");
  Board board(fs, baseDir, 7);
  struct Case {
    int32_t start;
    int16_t length;
    std::string text;
  };
  // Start counts from 1, so {3, 4} skips two bytes and gives "2345", and {8, 10} is cut to the
  // three bytes left. In {2147483647, 32767} start plus length does not fit 32 bits, so the sum
  // must not be allowed to wrap. A start or length below 1 gives no text.
  for (const Case& c : {Case{1, 10, "0123456789"}, Case{3, 4, "2345"}, Case{8, 10, "789"}, Case{10, 1, "9"},
                        Case{11, 5, ""}, Case{100, 5, ""}, Case{2147483647, 32767, ""}, Case{0, 5, ""}, Case{-3, 5, ""},
                        Case{1, 0, ""}, Case{1, -1, ""}, Case{5, -32768, ""}}) {
    BaseRecord rec;
    rec.textStart = c.start;
    rec.textLength = c.length;
    // The comparison is with a filled optional: a pointer outside the file must give an empty
    // string, not an absent value.
    EXPECT_EQ(board.readText(rec), std::optional<std::string>(c.text)) << c.start << " " << c.length;
  }
}

TEST_F(FormatsBase, RewritingCurrentRecordsStartsFromTheFileNotFromWhatWasReadAhead) {
  // Records 2, 3 and 5 are rewritten: two runs of adjacent ones. The file
  // changed after the read-ahead; the change works on the file's bytes.
  std::string before;
  for (int n = 1; n <= 5; ++n) before += boardRecord(n);  // status 0x06 each
  writeFile(dir / "MData.007", before);
  Board board(fs, baseDir, 7);
  (void)board.readRecord(1);  // the block is read ahead now
  std::string changed = before;
  // Record 3 starts at 177 * 2, so its status goes from 0x06 to 0x16 on disk while the Board may
  // still hold the older bytes.
  changed[177 * 2 + 169] = static_cast<char>(0x16);  // the board's own bit on record 3
  changed[177 * 3 + 0] = 'Q';                        // record 4, not rewritten
  writeFile(dir / "MData.007", changed);
  std::vector<int> seen;
  board.rewriteCurrent({2, 3, 5}, [&](BaseRecord& rec) {
    // The status is noted before it is changed, so 0x16 in seen proves that the callback got the
    // file's present bytes.
    seen.push_back(rec.statusFlags);
    rec.statusFlags = static_cast<uint8_t>(rec.statusFlags | 0x80);
  });
  std::string want = changed;
  // Bit 7 is added to what the file held: 0x06 becomes 0x86 and 0x16 becomes 0x96. The Q in record
  // 4, between the two runs, must survive.
  for (std::size_t n : {2u, 3u, 5u}) want[177 * (n - 1) + 169] = static_cast<char>(want[177 * (n - 1) + 169] | 0x80);
  EXPECT_EQ(readFile(dir / "MData.007"), want);
  EXPECT_EQ(seen, (std::vector<int>{0x06, 0x16, 0x06}));
}

TEST(FormatsRecord, APlaceTakesARecordOnlyOverZerosOrItsOwnBytes) {
  RecordBytes ours;
  // The bytes run from 1 to 177, so none is zero, and a zero in a place can't be mistaken for one
  // of the record's own bytes.
  for (std::size_t i = 0; i < recordSize; ++i) ours[i] = static_cast<uint8_t>(i + 1);
  const std::string own(reinterpret_cast<const char*>(ours.data()), recordSize);
  struct Case {
    std::string place;
    bool takes;
  } cases[] = {
      {"", true},                                              // nothing there
      {std::string(recordSize, '\0'), true},                   // zeros
      {own.substr(0, 100) + std::string(77, '\0'), true},      // torn half way
      {own.substr(0, 60), true},                               // the index ends inside it
      {own, true},                                             // already there
      {std::string(recordSize - 1, '\0') + "x", false},        // one foreign byte
      {own.substr(0, 169) + "\x7f" + own.substr(170), false},  // a flag byte not its own
  };
  // A place shorter than a record is judged by the bytes it has, so an empty one takes the record.
  for (const Case& c : cases) EXPECT_EQ(placeTakes(c.place, ours), c.takes) << c.place.size();
}

TEST(FormatsRecord, RecordsHashPassesOverTheBoardsFlagBytesOnly) {
  std::string two(2 * recordSize, 'x');
  const uint64_t written = recordsHash(two);
  std::string flagged = two;
  // One flag byte is changed in each of the two records, so the hash has to pass over them record
  // by record and not just at the start of the data.
  flagged[recordSize + record::statusFlags] = 'y';
  flagged[record::attributeFlags] = 'z';
  EXPECT_EQ(recordsHash(flagged), written);
  // The positions are the first byte, the neighbours on either side of the two flag bytes, and the
  // last byte of the second record. A skipped range one byte too wide, or a hash that stops early,
  // would miss one of them.
  for (std::size_t at : {std::size_t{0}, record::statusFlags - 1, record::attributeFlags + 1, 2 * recordSize - 1}) {
    std::string changed = two;
    changed[at] = '\0';
    EXPECT_NE(recordsHash(changed), written) << at;
  }
}
