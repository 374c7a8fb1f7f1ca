// The text conversion as a table, the record's flags and dates from the
// header, and what a message prepared and appended stores and says.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/dates.h"
#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "host/file_system.h"
#include "import/prepare_message.h"
#include "import/toss_batch.h"
#include "support/recording_output.h"
#include "support/test_support.h"

using namespace truvel;
using namespace testing_support;
using namespace std::string_literals;

namespace {

const std::string kExample =
    "AREA:TEST\r\nLine one\r\n\x01MSGID: 1:2/3 1\r\nLine two\r\nSEEN-BY: 2/3 4/5\r\n\x01PATH: 2/3\r\n\0"s;

struct ConvertCase {
  const char* label;
  std::string in;
  bool echo, keepSeenBy, keepCtrlA;
  std::string want;
};

}  // namespace

TEST(ImportConvertText, Table) {
  const std::vector<ConvertCase> cases = {
      {"echomail example, default options", kExample, true, false, false,
       "AREA:TEST\rLine one\rLine two\r\x01PATH: 2/3\r\n\0"s},
      {"-L keeps the other control lines", kExample, true, false, true,
       "AREA:TEST\rLine one\r\x01MSGID: 1:2/3 1\rLine two\r\x01PATH: 2/3\r\n\0"s},
      {"-Z keeps everything but LF", kExample, true, true, false,
       "AREA:TEST\rLine one\r\x01MSGID: 1:2/3 1\rLine two\rSEEN-BY: 2/3 4/5\r\x01PATH: 2/3\r\0"s},
      {"-Z with -L", kExample, true, true, true,
       "AREA:TEST\rLine one\r\x01MSGID: 1:2/3 1\rLine two\rSEEN-BY: 2/3 4/5\r\x01PATH: 2/3\r\0"s},
      {"netmail keeps control lines, its NUL and the bytes after it",
       "\x01INTL 2:250/11 1:2/3\r\nBody\x8D line\r\n\x01PATH: 2/3\r\nSEEN-BY: 1/1\r\n\0after\r\n\0"s, false, false,
       false, "\x01INTL 2:250/11 1:2/3\rBody line\r\x01PATH: 2/3\rSEEN-BY: 1/1\r\0after\r\0"s},
      {"netmail: only blanks at the very end go", "Hi  \r\n   "s, false, false, false, "Hi  \r"s},
      {"a run of CRs at the end stays", "Hi\r\r\r   "s, false, false, false, "Hi\r\r\r"s},
      {"PATH after CR LF ^A without SEEN-BY: cut where it begins, once at the end", "Body\r\n\x01PATH: 2/3\r\n\0"s,
       true, false, false, "Body\r\x01PATH: 2/3\r\n\0"s},
      {"PATH after CR without SEEN-BY stands once", "Body\rPATH: 2/3\r\0"s, true, false, false, "Body\rPATH: 2/3\r\0"s},
      {"PATH after CR LF without ^A is not recognised", "Body\r\nSEEN-BY: 2/3\r\nPATH: 2/3\r\n\0"s, true, false, false,
       "Body"},
      {"PATH after CR ^A, as today's mail has it", "...\rSEEN-BY: 5020/1\r\x01PATH: 5020/1042\r\0"s, true, false, false,
       "...\r\x01PATH: 5020/1042\r\0"s},
      {"PATH after CR ^A after a SEEN-BY after CR LF", "Body\r\nSEEN-BY: 2/3\r\x01PATH: 2/3\r\0"s, true, false, false,
       "Body\r\x01PATH: 2/3\r\0"s},
      {"PATH after CR ^A without SEEN-BY", "Body\r\x01PATH: 2/3\r\0"s, true, false, false, "Body\r\x01PATH: 2/3\r\0"s},
      {"the first of CR ^A and CR LF ^A is the PATH part", "B\rSEEN-BY: 1\r\x01PATH: 1\r\n\x01PATH: 2\r\n\0"s, true,
       false, false, "B\r\x01PATH: 1\r\n\x01PATH: 2\r\n\0"s},
      {"-L: each PATH form without SEEN-BY stands once, at the end", "\x01MSGID: 1\rBody\r\x01PATH: 2/3\r\0"s, true,
       false, true, "\x01MSGID: 1\rBody\r\x01PATH: 2/3\r\0"s},
      {"-L: PATH after CR LF ^A without SEEN-BY", "\x01MSGID: 1\r\nBody\r\n\x01PATH: 2/3\r\n\0"s, true, false, true,
       "\x01MSGID: 1\rBody\r\x01PATH: 2/3\r\n\0"s},
      {"-L: bare PATH without SEEN-BY", "\x01MSGID: 1\rBody\rPATH: 2/3\r\0"s, true, false, true,
       "\x01MSGID: 1\rBody\rPATH: 2/3\r\0"s},
      {"-L: PATH after CR ^A with SEEN-BY", "\x01MSGID: 1\rBody\rSEEN-BY: 1/1\r\x01PATH: 2/3\r\0"s, true, false, true,
       "\x01MSGID: 1\rBody\r\x01PATH: 2/3\r\0"s},
      {"the SEEN-BY cut takes the NUL and the blanks before it", "Last line  \r\nSEEN-BY: 1/1\r\n\0"s, true, false,
       false, "Last line"},
      {"the earliest of the four SEEN-BY forms cuts", "A\r\x01SEEN-BY: 1/1\rB\r\nSEEN-BY: 2/2\r\0"s, true, false, false,
       "A"},
      {"SEEN-BY after CR LF ^A", "A\r\n\x01SEEN-BY: 1/1\r\0"s, true, false, false, "A"},
      {"SEEN-BY after CR", "A\rSEEN-BY: 1/1\r\0"s, true, false, false, "A"},
      {"SEEN-BY inside a line or without its blank stays", "see SEEN-BY: x\rSEEN-BY:1\r\0"s, true, false, false,
       "see SEEN-BY: x\rSEEN-BY:1\r\0"s},
      {"the PATH after CR replaces the one after CR LF ^A", "B\r\nSEEN-BY: 1\r\n\x01PATH: 1\rPATH: 2\r\0"s, true, false,
       false, "B\rPATH: 2\r\0"s},
      {"the PATH part keeps its own LFs and ^A lines", "B\r\nSEEN-BY: 1\r\n\x01PATH: 1\r\n\x01PATH: 2\r\n\0"s, true,
       false, false, "B\r\x01PATH: 1\r\n\x01PATH: 2\r\n\0"s},
      {"the PATH part is taken before the cut, from wherever it stands",
       "Body\r\n\x01PATH: 9\r\nMore\r\nSEEN-BY: 1\r\0"s, true, false, false,
       "Body\rMore\r\x01PATH: 9\r\nMore\r\nSEEN-BY: 1\r\0"s},
      {"blanks at the end of the PATH part go", "B\r\nSEEN-BY: 1\r\n\x01PATH: 2/3  "s, true, false, false,
       "B\r\x01PATH: 2/3"},
      {"a last ^A line without CR goes to the end", "Body\r\x01MSGID: 1"s, true, false, false, "Body\r"},
      {"a ^A line left open by the cut goes", "Body\r\x01TZUTC: 0100\r\nSEEN-BY: 1/1\r\0"s, true, false, false,
       "Body\r"},
      {"-L keeps a ^A line without CR", "Body\r\x01MSGID: 1"s, true, false, true, "Body\r\x01MSGID: 1"s},
      {"control lines one after another, LF and soft CR",
       "\x01"
       "A\r\x01"
       "B\r\nx\x8D\x8Dy\r\n\x01"
       "C\r"s,
       true, false, false, "xy\r"},
      {"empty", "", true, false, false, ""},
      {"only blanks", "    ", false, false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertText(c.in, TextOptions{c.echo, c.keepSeenBy, c.keepCtrlA}), c.want) << c.label;
  }
}

// 0x8D is a letter in every text that names an 8-bit set or holds another
// byte above 0x7F, judged before any line is cut; only a 7-bit text loses
// it as a soft CR. Netmail and echomail alike. The texts naming a set hold
// no other high byte, so only reading the kludge keeps their letter.
TEST(ImportConvertText, SoftCrOnlyInSevenBitTexts) {
  const std::string en = "\x8d\xa5\xe2\r";  // a CP866 word beginning with capital En
  const std::vector<ConvertCase> cases = {
      {"CP866 without a set named", en, true, false, false, en},
      {"CP866 netmail without a set named", "Hi\r" + en + "\0"s, false, false, false, "Hi\r" + en + "\0"s},
      {"7-bit echomail with soft CRs",
       "Soft\x8d wr\x8d\x8d"
       "ap\r"s,
       true, false, false, "Soft wrap\r"},
      {"7-bit netmail with soft CRs", "Soft\x8d wrap\r\0"s, false, false, false, "Soft wrap\r\0"s},
      {"CHRS names CP866",
       "\x01"
       "CHRS: CP866 2\rHe\x8d\r"s,
       true, false, false, "He\x8d\r"},
      {"CHRS in netmail",
       "\x01"
       "CHRS: CP866 2\rHe\x8d\r\0"s,
       false, false, false,
       "\x01"
       "CHRS: CP866 2\rHe\x8d\r\0"s},
      {"CODEPAGE names a set",
       "\x01"
       "CODEPAGE: 437\rHe\x8d\r"s,
       true, false, false, "He\x8d\r"},
      {"CHRS level 1 is 7-bit",
       "\x01"
       "CHRS: LATIN-1 1\rHe\x8d\r"s,
       true, false, false, "He\r"},
      {"CHRS ASCII is 7-bit",
       "\x01"
       "CHRS: ASCII 2\rHe\x8d\r"s,
       true, false, false, "He\r"},
      {"CHRS US-ASCII is 7-bit",
       "\x01"
       "CHRS: US-ASCII\rHe\x8d\r"s,
       true, false, false, "He\r"},
      {"a 7-bit CHRS beside an 8-bit one",
       "\x01"
       "CHRS: ASCII 1\r\x01"
       "CHRS: CP866 2\rHe\x8d\r"s,
       true, false, false, "He\x8d\r"},
      {"the set named after the SEEN-BY cut counts",
       "He\x8d\rSEEN-BY: 1/1\r\x01"
       "CHRS: CP866 2\r"s,
       true, false, false, "He\x8d"},
      {"a letter in the cut SEEN-BY part counts", "He\x8d\rSEEN-BY: 1/1 \xa5\r"s, true, false, false, "He\x8d"},
      {"a CHRS word inside a line names nothing", "Say CHRS: CP866 2\rHe\x8d\r"s, true, false, false,
       "Say CHRS: CP866 2\rHe\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertText(c.in, TextOptions{c.echo, c.keepSeenBy, c.keepCtrlA}), c.want) << c.label;
  }
}

namespace {

MessageHeader headerWith(int attribute) {
  MessageHeader h;
  h.attribute = {static_cast<uint8_t>(attribute & 0xFF), static_cast<uint8_t>(attribute >> 8)};
  std::memcpy(h.dateTime.data(), "14 Mar 89  09:05:30", 19);
  return h;
}

}  // namespace

// Every header attribute bit on its own, as netmail and as echomail.
TEST(ImportBuildRecord, AttributeBitsAndStatusFlags) {
  // Header bit -> record attribute bit (-1: not carried).
  const int toRecord[16] = {-1, 3, -1, 1, 2, -1, -1, 0, -1, -1, -1, 7, 4, 6, 5, -1};
  for (int bit = 0; bit < 16; ++bit) {
    for (bool echo : {false, true}) {
      BaseRecord r = buildRecord(headerWith(1 << bit), echo, TossSettings{}, host::readClock());
      int wantAttr = toRecord[bit] < 0 ? 0 : 1 << toRecord[bit];
      int wantStatus = (bit == 0 && !echo) ? 0x0C : 0x04;
      EXPECT_EQ(r.attributeFlags, wantAttr) << "bit " << bit << (echo ? " echo" : " net");
      EXPECT_EQ(r.statusFlags, wantStatus) << "bit " << bit << (echo ? " echo" : " net");
    }
  }
}

// The date text ends at the first NUL, unless that NUL is the first byte.
TEST(ImportBuildRecord, DateFieldUpToItsFirstNul) {
  struct Case {
    const char* label;
    std::string field;  // 20 bytes
    PackedDate date;
    PackedTime time;
  };
  const std::vector<Case> cases = {
      {"NUL-terminated", "14 Mar 89  09:05:30\0"s, {3, 14, 89}, {9, 5, 30}},
      {"bytes after the NUL ignored", "14 Mar 89\0 23:59:58\0"s, {3, 14, 89}, {0, 0, 0}},
      {"NUL first: all 20 bytes",
       "\0"
       "14 Mar 89  09:05:30"s,
       {3, 14, 89},
       {9, 5, 30}},
      {"no NUL: all 20 bytes", "Tue 07 Feb 95 18:30 "s, {2, 7, 95}, {18, 30, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.field.size(), 20u) << c.label;
    MessageHeader h;
    std::memcpy(h.dateTime.data(), c.field.data(), 20);
    BaseRecord r = buildRecord(h, false, TossSettings{}, host::readClock());
    EXPECT_EQ(r.originDate, c.date) << c.label;
    EXPECT_EQ(r.originTime, c.time) << c.label;
  }
}

// A date field that does not read as a date in the board's ranges gives
// the message the date and time it was tossed: the clock the caller read.
TEST(ImportBuildRecord, DateThatIsNoDateBecomesTheEntryDate) {
  const host::ClockReading tossed{.year = 2027, .month = 1, .day = 2, .hour = 9, .minute = 43, .second = 22};
  for (std::string field : {"2012-04-19  19:51:02"s, ""s, "14 MAR 89  09:05:30"s, "31 Apr 12  09:05:30"s,
                            "14 Mar 89  25:05:30"s, "14 Mar 212  09:05:30"s}) {
    MessageHeader h;
    std::memcpy(h.dateTime.data(), field.data(), field.size());
    BaseRecord r = buildRecord(h, false, TossSettings{}, tossed);
    EXPECT_EQ(r.entryDate, (PackedDate{1, 2, 27})) << field;
    EXPECT_EQ(r.entryTime, (PackedTime{9, 43, 22})) << field;
    EXPECT_EQ(r.originDate, r.entryDate) << field;
    EXPECT_EQ(r.originTime, r.entryTime) << field;
  }
}

// Date fields as real mail carries them: the years since 1900 that old
// tools printed (100 is 2000) and the ISO dates of today's tools keep their
// date; a field still out of the board's ranges takes the entry date.
TEST(ImportBuildRecord, RealMailDatesKeepTheirDate) {
  struct Case {
    std::string field;
    PackedDate date;  // month 0: the entry date and time
    PackedTime time;
  };
  const PackedDate entry{};
  const std::vector<Case> cases = {
      {"19 Apr 100  19:51:02", {4, 19, 100}, {19, 51, 2}},
      {"Wed 19 Apr 100 19:51", {4, 19, 100}, {19, 51, 0}},
      {"01 Jan 101  00:00:00", {1, 1, 101}, {0, 0, 0}},
      {"Mon 01 Jan 101 00:00", {1, 1, 101}, {0, 0, 0}},
      {"31 Dec 199  23:59:59", {12, 31, 199}, {23, 59, 59}},
      {"Thu 31 Dec 199 23:59", {12, 31, 199}, {23, 59, 0}},
      {"31 Dec 200  23:59:59", entry, {}},
      {"1999-12-31 23:59:59", {12, 31, 99}, {23, 59, 59}},
      {"2000-02-29 12:00:00", {2, 29, 0}, {12, 0, 0}},
      {"2012-04-19 19:51:02", {4, 19, 12}, {19, 51, 2}},
      {"2012-04-19T19:51:02", {4, 19, 12}, {19, 51, 2}},
      {"2012-04-19 19:51", {4, 19, 12}, {19, 51, 0}},
      {"2012-04-19 19:51:02Z", {4, 19, 12}, {19, 51, 2}},
      {"2012-04-19T19:51+02", {4, 19, 12}, {19, 51, 0}},  // the longer offsets do not fit 20 bytes
      {"2012-13-19 19:51:02", entry, {}},
      {"2012-04-40 19:51:02", entry, {}},
      {"40 Apr 100  19:51:02", entry, {}},
      {"2012-04-19 25:51:02", entry, {}},
      {"2001-02-29 12:00:00", entry, {}},
      {"2012-04-19 19:51 UTC", entry, {}},
      {"last Tuesday", entry, {}},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.field.size(), 20u) << c.field;
    MessageHeader h;
    std::memcpy(h.dateTime.data(), c.field.data(), c.field.size());
    BaseRecord r = buildRecord(h, false, TossSettings{}, host::readClock());
    bool onEntry = c.date == entry;
    EXPECT_EQ(r.originDate, onEntry ? r.entryDate : c.date) << c.field;
    EXPECT_EQ(r.originTime, onEntry ? r.entryTime : c.time) << c.field;
  }
}

// A sysop name longer than the field is cut to it.
TEST(ImportBuildRecord, LongSysopNameFitsTheField) {
  TossSettings settings;
  settings.sysopName = std::string(40, 'N');
  MessageHeader h = headerWith(0);
  std::memcpy(h.toUserName.data(), "Sysop", 5);
  BaseRecord r = buildRecord(h, false, settings, host::readClock());
  EXPECT_EQ(std::string(r.toName.data(), r.toName.size()), std::string(34, 'N'));
}

namespace {

// Board 5 in a scratch directory; what the appends say and log is recorded.
struct AppendFixture {
  TempDir dir;
  host::FileSystem files;
  RecordingOutput output;
  TossSettings settings;
  AppendFixture() {
    settings.baseDir = dir.str() + "/";
    settings.sysopName = "Board Op";
  }
  // The message prepared, said and appended as the toss does a batch of one.
  void append(const MessageHeader& h, std::string& text, bool echo) {
    const PreparedMessage message = prepareMessage(h, std::move(text), echo, settings, host::readClock());
    sayMessage(h, message, echo, output);
    Board board(files, settings.baseDir, 5);
    const Board::TextsPlaced placed = board.appendTexts(message.text, {message.text.size()});
    BatchMessage taken;
    taken.record = message.record;
    taken.textLength = message.text.size();
    board.appendRecords(planBatch({taken}, 5, placed.start, board.nextRecordsAt(), true).records);
  }
  std::string text() const { return readFile(dir / "MBase.005"); }
  std::string index() const { return readFile(dir / "MData.005"); }
};

using Lines = std::vector<std::string>;

}  // namespace

// Netmail: the console line completed and logged; the text kept whole with
// its NUL; the next message's text placed right after it.
TEST(ImportPrepareMessage, NetmailLineAndTextPlacement) {
  AppendFixture f;
  MessageHeader h = headerWith(0);
  h.origNet = 250;
  h.origNode = 7;
  std::memcpy(h.toUserName.data(), " sysop ", 7);
  std::string text = "\x01MSGID: x\r\nHi\r\n\0"s;
  f.append(h, text, false);
  EXPECT_TRUE(text.empty());
  std::string second = "Two\r\0"s;
  f.append(h, second, false);

  const Lines lines = {"Message from 250/7 to: Board Op", "Message from 250/7 to: Board Op"};
  EXPECT_EQ(f.output.said, lines);
  EXPECT_EQ(f.output.logged, lines);
  EXPECT_TRUE(f.output.notices.empty());
  EXPECT_EQ(f.text(), "\x01MSGID: x\rHi\r\0Two\r\0"s);
  std::string index = f.index();
  ASSERT_EQ(index.size(), 2 * 177u);
  EXPECT_EQ(le32(index, 119), 1);
  EXPECT_EQ(le16(index, 117), 14);
  EXPECT_EQ(le32(index, 177 + 119), 15);
  EXPECT_EQ(le16(index, 177 + 117), 5);
}

// Echomail: the subject completes the line (an empty one leaves it open),
// nothing is logged, and a text grown past 32767 bytes by the PATH rule is
// cut to that length.
TEST(ImportPrepareMessage, EchomailSubjectNoLogAndLengthCap) {
  AppendFixture f;
  MessageHeader h = headerWith(0);
  // The bare PATH line before the SEEN-BY line stays in the body and is
  // kept once more as the PATH part.
  std::string text = "\rPATH: " + std::string(20000, 'p') + "\rSEEN-BY: 1\r";
  std::string want = convertText(text, TextOptions{true, false, false});
  ASSERT_GT(want.size(), 32767u);
  f.append(h, text, true);

  std::memcpy(h.subject.data(), "Re: hi  ", 8);
  std::string second = "x\r"s;
  f.append(h, second, true);

  EXPECT_EQ(f.output.said, (Lines{"", "Re: hi"}));
  EXPECT_TRUE(f.output.logged.empty());
  std::string index = f.index();
  ASSERT_EQ(index.size(), 2 * 177u);
  EXPECT_EQ(le16(index, 117), 32767);
  EXPECT_EQ(le32(index, 119), 1);
  EXPECT_EQ(le32(index, 177 + 119), 32768);
  EXPECT_EQ(f.text(), want.substr(0, 32767) + "x\r");
}

// Names and subjects come from other systems: their control bytes are shown
// and logged in caret form, and stored as they came.
TEST(ImportPrepareMessage, OutsideTextsShownInCaretForm) {
  AppendFixture f;
  MessageHeader h = headerWith(0);
  h.origNet = 250;
  h.origNode = 7;
  std::memcpy(h.toUserName.data(), "Bob\x1b[2J\x7f", 8);
  std::string text = "Hi\r"s;
  f.append(h, text, false);
  std::memcpy(h.subject.data(), "Re\x07", 3);
  std::string second = "x\r"s;
  f.append(h, second, true);

  EXPECT_EQ(f.output.said, (Lines{"Message from 250/7 to: Bob^[[2J^?", "Re^G"}));
  EXPECT_EQ(f.output.logged, Lines{"Message from 250/7 to: Bob^[[2J^?"});
  std::string index = f.index();
  ASSERT_EQ(index.size(), 2 * 177u);
  EXPECT_EQ(index.substr(123, 8), "Bob\x1b[2J\x7f");
  EXPECT_EQ(index.substr(177 + 46, 3), "Re\x07");
}
