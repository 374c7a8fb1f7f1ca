// The header of an exported stored message, compared byte for byte with
// headers built by hand from the layout.
#include <gtest/gtest.h>

#include <functional>

#include "export/export_bench.h"

using namespace export_bench;

namespace {

// Exports one record at a time and compares the resulting file with a header built independently
// by the test support. A plain record and its matching plain header form the base, and each case
// changes both sides in step, so a mismatch points at the field under test. The message text is
// empty throughout, which leaves just this tail after the header. Its length is given explicitly
// because a plain literal would end at the NUL.
const std::string emptyTextTail("\r\0", 2);

// The entry date is left at the default of BaseRec, and plainHeader expects that one. The origin
// date set here differs from it, so using the wrong field would show up in the header.
BaseRec plainRecord() {
  BaseRec r;
  r.fromName = "Ann Sender";
  r.toName = "Bob Receiver";
  r.subject = "Hello there";
  r.destNet = 250;
  r.destNode = 7;
  r.origNet = 250;
  r.origNode = 11;
  r.statusFlags = 0x06;  // waiting netmail
  // The origin date must not be the one written.
  r.originDate[0] = 12, r.originDate[1] = 25, r.originDate[2] = 99;
  r.originTime[0] = 23, r.originTime[1] = 1, r.originTime[2] = 2;
  return r;
}

// The default 0x0180 is Local (0x0100) with KillSent (0x0080), as netmail gets it. Echomail cases
// pass 0x0100.
StoredMsg plainHeader(int attribute = 0x0180) {
  StoredMsg m;
  m.from = "Ann Sender";
  m.to = "Bob Receiver";
  m.subject = "Hello there";
  m.dateTime = "Tue 14 Mar 89 09:05";
  m.destNet = 250;
  m.destNode = 7;
  m.origNet = 250;
  m.origNode = 11;
  m.attribute = attribute;
  return m;
}

// `record` alters the input and `header` the expected output. They run on fresh copies of the
// plain pair, so no case affects the next.
struct HeaderCase {
  const char* what;
  std::function<void(BaseRec&)> record;
  std::function<void(StoredMsg&)> header;
};

}  // namespace

TEST(ExportHeader, FieldsAreWrittenAtTheirWidths) {
  // Character 63 is a "t" and not another "s", so a cut one place too late cannot pass unnoticed.
  const std::string s62(62, 's'), s63 = s62 + "t", s71 = s63 + "uvwxyz12";
  // In the trim-then-cut case the subject has 67 characters and its final "E" protects the blanks
  // from trimming, so the cut leaves "S" and 61 blanks. Cutting first and trimming afterwards
  // would leave just "S".
  const HeaderCase cases[] = {
      {"plain record", [](BaseRec&) {}, [](StoredMsg&) {}},
      {"33- and 34-character names",
       [](BaseRec& r) {
         r.fromName = std::string(33, 'F');
         r.toName = std::string(34, 'T');
       },
       [](StoredMsg& m) {
         m.from = std::string(33, 'F');
         m.to = std::string(34, 'T');
       }},
      {"trailing blanks go, inner and leading blanks stay",
       [](BaseRec& r) {
         r.fromName = " Ann  Sender   ";
         r.toName = "Bob\tR ";
       },
       [](StoredMsg& m) {
         m.from = " Ann  Sender";
         m.to = "Bob\tR";
       }},
      {"blank-only fields are all NUL",
       [](BaseRec& r) {
         // Blanks filling the whole field count as trailing ones, so the trimmed value is empty,
         // the same as for a field that was never filled.
         r.fromName = std::string(34, ' ');
         r.toName = "";
         r.subject = std::string(71, ' ');
       },
       [](StoredMsg& m) { m.from = m.to = m.subject = ""; }},
      {"62-character subject", [&](BaseRec& r) { r.subject = s62; }, [&](StoredMsg& m) { m.subject = s62; }},
      {"63-character subject cut to 62", [&](BaseRec& r) { r.subject = s63; }, [&](StoredMsg& m) { m.subject = s62; }},
      {"71-character subject cut to 62", [&](BaseRec& r) { r.subject = s71; }, [&](StoredMsg& m) { m.subject = s62; }},
      {"subject trimmed first, then cut", [](BaseRec& r) { r.subject = "S" + std::string(65, ' ') + "E"; },
       [](StoredMsg& m) { m.subject = "S" + std::string(61, ' '); }},
      {"numbers, negative ones as 16 bits, and the aux bytes",
       [](BaseRec& r) {
         r.destNet = -1;
         r.destNode = 32767;
         r.origNet = 4095;
         r.origNode = -32768;
         r.cost = 12345;
         r.origAux = 0x12;
         r.destAux = 0xFE;
       },
       [](StoredMsg& m) {
         m.destNet = -1;
         m.destNode = 32767;
         m.origNet = 4095;
         m.origNode = -32768;
         m.cost = 12345;
         m.origPoint = 0xFE12;  // byte 182 origAux, byte 183 destAux
       }},
      {"year byte 5 is written 05",
       [](BaseRec& r) {
         // The date bytes are month, day, year. Year 5 means 2005, and the weekday confirms the
         // century: 7 January was a Friday in 2005 but a Saturday in 1905.
         r.entryDate[0] = 1, r.entryDate[1] = 7, r.entryDate[2] = 5;
         // The header has no seconds, and they are dropped, not rounded: 23:59:59 stays 23:59.
         r.entryTime[0] = 23, r.entryTime[1] = 59, r.entryTime[2] = 59;
       },
       [](StoredMsg& m) { m.dateTime = "Fri 07 Jan 05 23:59"; }},
      {"a leap day of this century",
       [](BaseRec& r) {
         r.entryDate[0] = 2, r.entryDate[1] = 29, r.entryDate[2] = 24;
         r.entryTime[0] = 0, r.entryTime[1] = 0, r.entryTime[2] = 0;
       },
       [](StoredMsg& m) { m.dateTime = "Thu 29 Feb 24 00:00"; }},
      {"January 1989",
       [](BaseRec& r) {
         // Year byte 89 belongs to 1989, while 5 and 24 in the cases above fall in this century.
         r.entryDate[0] = 1, r.entryDate[1] = 7, r.entryDate[2] = 89;
         r.entryTime[0] = 12, r.entryTime[1] = 30, r.entryTime[2] = 0;
       },
       [](StoredMsg& m) { m.dateTime = "Sat 07 Jan 89 12:30"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    BaseRec rec = plainRecord();
    c.record(rec);
    StoredMsg expected = plainHeader();
    c.header(expected);
    std::string file = b.exportOne(rec, "");
    EXPECT_EQ(file, expected.bytes() + emptyTextTail);
  }
}

TEST(ExportHeader, AttributeWordForEachRecordBit) {
  // The bit positions differ between record and header, so flags cannot be copied across as they
  // are. Record bit 3 becomes header bit 1, for example, giving 0x0182 for netmail and 0x0102 for
  // echomail.
  struct Case {
    int recordBit;
    int headerBits;  // set on top of Local (and KillSent for netmail)
  };
  const Case cases[] = {
      {0, 0},        // KillSent decides the record's fate, not the header
      {1, 1 << 3},   // Sent
      {2, 1 << 4},   // FileAttached
      {3, 1 << 1},   // Crash
      {4, 1 << 12},  // ReturnReceiptRequest
      {5, 1 << 14},  // AuditRequest
      {6, 1 << 13},  // IsReturnReceipt
      {7, 0},        // FileRequest: a request list instead
  };
  for (bool echo : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((echo ? "echomail, record bit " : "netmail, record bit ") + std::to_string(c.recordBit));
      Bench b;
      b.ctx.settings.outboundDir.clear();
      BaseRec rec = plainRecord();
      rec.attributeFlags = static_cast<uint8_t>(1 << c.recordBit);
      std::string file = b.exportOne(rec, "", echo);
      EXPECT_EQ(file, plainHeader((echo ? 0x0100 : 0x0180) | c.headerBits).bytes() + emptyTextTail);
    }
  }
}

TEST(ExportHeader, PrivateComesOnlyFromTheStatusFlag) {
  // The private flag is status bit 0x08. 0x0E is waiting netmail plus that bit, and 0xF7 is every
  // bit but that one. For echomail the setting must allow it as well, so 0x28 gives 0x0101 with it
  // and 0x0100 without.
  struct Case {
    const char* what;
    uint8_t statusFlags;
    bool echo, allowPrivateEcho;
    int attribute;
  };
  const Case cases[] = {
      {"netmail, flagPrivate", 0x0E, false, false, 0x0181},
      {"netmail, every other status bit", 0xF7, false, false, 0x0180},
      {"echomail, flagPrivate, not allowed", 0x28, true, false, 0x0100},
      {"echomail, flagPrivate, allowed", 0x28, true, true, 0x0101},
      {"echomail, allowed but not private", 0x20, true, true, 0x0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.ctx.settings.allowPrivateEcho = c.allowPrivateEcho;
    BaseRec rec = plainRecord();
    rec.statusFlags = c.statusFlags;
    EXPECT_EQ(b.exportOne(rec, "", c.echo), plainHeader(c.attribute).bytes() + emptyTextTail);
  }
}

TEST(ExportHeader, EveryBitAtOnce) {
  // Crash, Sent, FileAttached, the receipts and audit, Private with -R.
  Bench b;
  b.ctx.settings.allowPrivateEcho = true;
  b.ctx.settings.outboundDir.clear();
  BaseRec rec = plainRecord();
  // This includes the killed bit, which a scan would pass over. The record is still written
  // because exportOne calls the writer directly, without the scan's selection.
  rec.statusFlags = 0xFF;
  rec.attributeFlags = 0xFF;
  // The parts add up to 0x711B: three receipt and audit bits, Local, Sent with FileAttached, Crash
  // and Private. Record bits 0 and 7 add nothing.
  EXPECT_EQ(b.exportOne(rec, "", true), plainHeader(0x7000 | 0x0100 | 0x18 | 0x02 | 0x01).bytes() + emptyTextTail);
  Bench n;
  n.ctx.settings.outboundDir.clear();
  // Netmail adds KillSent, which makes 0x719B. Private is set here although this bench leaves
  // allowPrivateEcho off, since that setting limits echomail alone.
  EXPECT_EQ(n.exportOne(rec, "", false), plainHeader(0x7000 | 0x0180 | 0x18 | 0x02 | 0x01).bytes() + emptyTextTail);
}
