// What writing a message out does to its record and to the directory:
// only the two flag bytes change, and a name that is taken is never
// written over.
#include <gtest/gtest.h>

#include "export/export_bench.h"

using namespace export_bench;

namespace {

// The index with non-zero reserved bytes, so a rewrite that touches more
// than the flags shows.
void fillReserved(const fs::path& index, int records) {
  std::string bytes = readFile(index);
  // Records are 177 bytes long, and the last six bytes of each, 171 to 176, get the values 0xA0 to
  // 0xA5. They differ from one another, so a shifted byte shows as well as a cleared one. The
  // index must already hold this many records, since the indexing into the string is unchecked.
  for (int r = 0; r < records; ++r)
    for (int i = 171; i < 177; ++i) bytes[static_cast<std::size_t>(r * 177 + i)] = static_cast<char>(0xA0 + i - 171);
  writeFile(index, bytes);
}

}  // namespace

// The record written is the middle one of three, and the whole index is compared afterwards, so
// damage to a neighbour fails the test as surely as a wrong flag.
TEST(ExportRecord, OnlyTheFlagBytesChange) {
  struct Case {
    const char* what;
    bool echo;
    uint8_t status, attributes, statusAfter, attributesAfter;
  };
  // Netmail clears status bit 0x02, while echomail clears 0x20 and 0x02 together. Both set
  // attribute 0x02, and attribute 0x01 also sets status 0x01. For the last case, status 0x20 loses
  // 0x20 and gains 0x01, giving 0x01, and attributes 0x81 become 0x83. For the third, 0xD6 loses
  // only 0x02 and becomes 0xD4.
  const Case cases[] = {
      {"netmail", false, 0x06, 0x00, 0x04, 0x02},
      {"netmail with KillSent is killed", false, 0x06, 0x01, 0x05, 0x03},
      {"netmail keeps bits 4, 6, 7 and every attribute", false, 0xD6, 0x7C, 0xD4, 0x7E},
      {"netmail leaves echo pending alone", false, 0x26, 0x00, 0x24, 0x02},
      {"echomail", true, 0x20, 0x00, 0x00, 0x02},
      {"echomail clears both pending bits", true, 0x26, 0x00, 0x04, 0x02},
      {"echomail with KillSent and FileRequest", true, 0x20, 0x81, 0x01, 0x83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    BaseRec rec;
    rec.fromName = "Ann";
    rec.subject = "REQ.TXT";
    rec.destNet = 250;
    rec.destNode = 7;
    rec.cost = 3;
    rec.origAux = 9;
    // The first record goes in before the case's flags are set, so it differs from the second in
    // just those two bytes.
    addBoardMessage(b.base(), board, rec, "first\r\n");
    rec.statusFlags = c.status;
    rec.attributeFlags = c.attributes;
    addBoardMessage(b.base(), board, rec, "second\r\n");
    addBoardMessage(b.base(), board, BaseRec{}, "third\r\n");
    // This has to follow the last append, because it patches the finished index, and come before
    // the snapshot that the result is compared with.
    fillReserved(b.indexPath(), 3);
    std::string before = readFile(b.indexPath());
    b.echo = c.echo;
    b.writeRecord(2, "2.msg");
    std::string expected = before;
    // Record numbers count from 1, so record 2 starts at byte 177. Its status byte is at 177 + 169
    // = 346 and its attribute byte at 347.
    expected[177 + 169] = static_cast<char>(c.statusAfter);
    expected[177 + 170] = static_cast<char>(c.attributesAfter);
    EXPECT_EQ(readFile(b.indexPath()), expected);
  }
}

// All four pairings of missing or empty text with netmail or echomail are run. The messages are
// still announced and counted, but no file appears and the index stays as it was, so both records
// remain pending.
TEST(ExportRecord, EmptyOrMissingTextFileWritesNothingAndKeepsTheFlags) {
  for (bool missing : {false, true}) {
    for (bool echo : {false, true}) {
      SCOPED_TRACE(std::string(missing ? "missing" : "empty") + (echo ? " MBase, echomail" : " MBase, netmail"));
      Bench b;
      BaseRec rec;
      // The trailing blanks are there to be trimmed: the echomail lines below expect "from Ann
      // as".
      rec.fromName = "Ann  ";
      rec.destNet = 250;
      rec.destNode = 7;
      // 0x26 holds 0x02 and 0x04, which netmail needs, and 0x20, which echomail needs, so the same
      // records are waiting in both modes.
      rec.statusFlags = 0x26;
      addBoardMessage(b.base(), board, rec, "");
      addBoardMessage(b.base(), board, rec, "");
      if (missing) fs::remove(b.textPath());
      std::string index = readFile(b.indexPath());
      const std::string name = b.netName("2.msg");
      std::vector<std::string> console, log;
      b.echo = echo;
      b.scan();
      // Both messages are announced under 2.msg, since the first one created no file to use up the
      // number. Echomail logs one summary line for the area, whereas netmail logs a line for each
      // message.
      if (echo) {
        console = {"Exporting Echo Mail from Board #3 (TAG)",
                   "KOMB Message Base contains 2 messages.",
                   "#1 from Ann as " + name,
                   "#2 from Ann as " + name,
                   " ",
                   "2 message(s) exported."};
        log = {"Exported 2 message(s) from TAG."};
      } else {
        console = {"Exporting Net Mail from board #3...", "KOMB Message Base contains 2 messages.",
                   "#1 to 250/7 as " + name, "#2 to 250/7 as " + name, "2 message(s) exported."};
        log = {"Exporting #1 to 250/7 as " + name, "Exporting #2 to 250/7 as " + name};
      }
      EXPECT_EQ(b.consoleLines(), console);
      EXPECT_EQ(b.logLines(), log);
      EXPECT_TRUE(b.netFiles().empty());
      EXPECT_EQ(readFile(b.indexPath()), index);
      // In the missing case this shows that the scan creates the text file again, with nothing in
      // it.
      ASSERT_TRUE(fs::exists(b.textPath()));
      EXPECT_EQ(fs::file_size(b.textPath()), 0u);
    }
  }
}

TEST(ExportRecord, ANameTakenSinceTheSearchIsNotWrittenOver) {
  Bench b;
  BaseRec rec;
  rec.destNet = 250;
  rec.destNode = 7;
  rec.statusFlags = 0x06;
  addBoardMessage(b.base(), board, rec, "mine\r\n");
  // The file is there before the write begins, yet 2.msg is still the name passed in, as if it had
  // been taken after the search for a free number.
  writeFile(b.net() / "2.msg", "theirs");
  // The returned name is the one really used, not the one asked for. The first output line still
  // gives 2.msg, and the note after it tells of the move to 3.msg.
  EXPECT_EQ(b.writeRecord(1, "2.msg"), b.netName("3.msg"));
  const std::string note = "Name " + b.netName("2.msg") + " was taken; written as " + b.netName("3.msg");
  EXPECT_EQ(b.consoleLines(), (std::vector<std::string>{"#1 to 250/7 as " + b.netName("2.msg"), note}));
  EXPECT_EQ(b.logLines(), (std::vector<std::string>{"Exporting #1 to 250/7 as " + b.netName("2.msg"), note}));
  EXPECT_EQ(readFile(b.net() / "2.msg"), "theirs");
  // The text follows a 190-byte header. The explicit length of 7 keeps the closing NUL, at which a
  // plain literal would be cut short.
  EXPECT_EQ(readFile(b.net() / "3.msg").substr(190), std::string("mine\r\r\0", 7));
  EXPECT_EQ(b.netFiles(), (std::vector<std::string>{"2.msg", "3.msg"}));  // no temporary left
  // The record is marked as sent although the name changed: 0x06 loses the pending bit 0x02 and
  // leaves 0x04.
  EXPECT_EQ(static_cast<uint8_t>(readFile(b.indexPath())[169]), 0x04);
}

TEST(ExportRecord, NoNumberLeftAfterALostRaceKeepsTheRecord) {
  // Another program took 32767.msg after it was found free, and every
  // number below is taken too. The record asks for a file: the list is
  // opened before the message is written, and its lines follow only once
  // the message is out, so none are left behind, nor the busy flag.
  Bench b;
  BaseRec rec;
  rec.statusFlags = 0x06;
  rec.attributeFlags = 0x80;
  rec.destNet = 250;
  rec.destNode = 7;
  rec.subject = "FILES.LST";
  addBoardMessage(b.base(), board, rec, "mine\r\n");
  // This makes 32766 files, 2.msg to 32767.msg. 1.msg stays free, and the expected noNumber shows
  // that the export does not fall back on it.
  for (int n = 2; n <= 32767; ++n) writeFile(b.net() / (std::to_string(n) + ".msg"), "");
  std::string index = readFile(b.indexPath());
  // It starts as the opposite of the expected result, so the check below passes only if the call
  // really sets it.
  truvel::ExportOutcome outcome = truvel::ExportOutcome::written;
  EXPECT_EQ(b.writeRecord(1, "32767.msg", &outcome), b.netName("32767.msg"));
  EXPECT_EQ(outcome, truvel::ExportOutcome::noNumber);
  EXPECT_EQ(readFile(b.indexPath()), index);
  EXPECT_EQ(fs::file_size(b.net() / "32767.msg"), 0u);
  EXPECT_EQ(b.netFiles().size(), 32766u);  // no temporary left
  // An empty directory passes too. If the list was created, it must be the one for 250/7 (250 is
  // 00FA in hex) and hold no bytes; a busy flag left behind would fail on its name.
  for (const auto& name : listDir(b.out())) {
    EXPECT_EQ(name, "00FA0007.REQ");
    EXPECT_EQ(fs::file_size(b.out() / name), 0u);
  }
}

TEST(ExportRecord, NamesThatKeepBeingTakenEndTheExportAfterABound) {
  // Another program writes every name the listing still thinks free: the
  // export gives up with a line for the sysop instead of chasing names.
  Bench b;
  BaseRec rec;
  rec.destNet = 250;
  rec.destNode = 7;
  rec.statusFlags = 0x06;
  addBoardMessage(b.base(), board, rec, "mine\r\n");
  // Asking about one name makes the file system object list the directory. The files written next
  // are not in that listing, so each of their names looks free until the export tries to create
  // it.
  ASSERT_FALSE(b.ctx.fs.takenByListing(b.netName("2.msg")));  // the listing is made now
  // These 199 names are more than the 64 failures in a row that end the export, so it stops before
  // it can reach a free one.
  for (int n = 2; n <= 200; ++n) writeFile(b.net() / (std::to_string(n) + ".msg"), "theirs");
  std::string index = readFile(b.indexPath());
  EXPECT_EQ(b.scan(), 0);
  const std::vector<std::string>& calls = b.ctx.output.calls;
  const std::string stop = "Names in " + b.ctx.settings.netDir + " kept being taken (64 in a row); export stopped.";
  // This must be an ASSERT: with fewer than two calls, size() - 2 would wrap round and index far
  // outside the vector.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "notice: " + stop);
  EXPECT_EQ(calls.back(), "say: 0 message(s) exported.");
  EXPECT_EQ(b.ctx.output.notices.size(), 1u);
  EXPECT_EQ(readFile(b.indexPath()), index);
  EXPECT_EQ(b.netFiles().size(), 199u);  // theirs alone, no temporary
  for (int n = 2; n <= 200; ++n) EXPECT_EQ(readFile(b.net() / (std::to_string(n) + ".msg")), "theirs");
}

TEST(ExportRecord, WhatTheBoardChangesBeforeTheDecisionKeepsARecordBack) {
  BaseRec rec;
  rec.destNet = 250;
  rec.destNode = 7;
  rec.statusFlags = 0x06;
  // The position and length are set so that the cases changing them to 2 and 5 are real
  // differences.
  rec.textStart = 1;
  rec.textLength = 6;
  const truvel::BaseRecord before = toRecord(rec);
  struct Case {
    const char* what;
    void (*change)(truvel::BaseRecord&);
    bool stillGoes;
  };
  // Status bits 0x10 and 0x40 (together 0x50) may change without holding the record back. Bit 0x08
  // may not, although selection itself accepts a netmail record that has it, as 0xDE in the next
  // test shows.
  const Case cases[] = {
      {"nothing", [](truvel::BaseRecord&) {}, true},
      {"a status bit the export does not read", [](truvel::BaseRecord& r) { r.statusFlags |= 0x50; }, true},
      {"killed", [](truvel::BaseRecord& r) { r.statusFlags |= 0x01; }, false},
      {"no longer pending", [](truvel::BaseRecord& r) { r.statusFlags &= 0xFD; }, false},
      {"made private", [](truvel::BaseRecord& r) { r.statusFlags |= 0x08; }, false},
      {"an attribute", [](truvel::BaseRecord& r) { r.attributeFlags |= 0x08; }, false},
      {"text position", [](truvel::BaseRecord& r) { r.textStart = 2; }, false},
      {"text length", [](truvel::BaseRecord& r) { r.textLength = 5; }, false},
      {"destination node", [](truvel::BaseRecord& r) { r.destNode = 8; }, false},
      {"point byte", [](truvel::BaseRecord& r) { r.destAux = 1; }, false},
      {"subject", [](truvel::BaseRecord& r) { r.subject[0] = 'X'; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    truvel::BaseRecord now = before;
    c.change(now);
    EXPECT_EQ(truvel::unchangedSince(before, now), c.stillGoes);
  }
}

TEST(ExportRecord, WhichRecordsGoOutAndWhichAlone) {
  using truvel::ExportSelection;
  // Netmail needs 0x02 and 0x04 both set, echomail needs 0x20, and 0x01 rules out either.
  // Attribute 0x80 then puts the record in a batch of its own. 0xDE has 0x02 and 0x04 without
  // 0x01, and 0x7F is every attribute but 0x80, so that record stays in the shared batch.
  const struct {
    const char* what;
    bool echo;
    uint8_t status, attributes;
    ExportSelection selection;
  } cases[] = {
      {"netmail waiting", false, 0x06, 0x00, ExportSelection::inBatch},
      {"netmail pending but not network", false, 0x02, 0x00, ExportSelection::notWaiting},
      {"netmail network but not pending", false, 0x04, 0x00, ExportSelection::notWaiting},
      {"netmail waiting but killed", false, 0x07, 0x00, ExportSelection::notWaiting},
      {"netmail: echo pending is not netmail", false, 0x20, 0x00, ExportSelection::notWaiting},
      {"netmail file request alone", false, 0x06, 0x80, ExportSelection::ownBatch},
      {"netmail other attributes in the batch", false, 0xDE, 0x7F, ExportSelection::inBatch},
      {"echomail waiting", true, 0x20, 0x00, ExportSelection::inBatch},
      {"echomail waiting but killed", true, 0x21, 0x00, ExportSelection::notWaiting},
      {"echomail: netmail waiting is not echomail", true, 0x06, 0x00, ExportSelection::notWaiting},
      {"echomail file request alone", true, 0x20, 0x80, ExportSelection::ownBatch},
  };
  for (const auto& c : cases) {
    truvel::BaseRecord rec;
    rec.statusFlags = c.status;
    rec.attributeFlags = c.attributes;
    EXPECT_EQ(truvel::selectForExport(rec, c.echo), c.selection) << c.what;
  }
}
