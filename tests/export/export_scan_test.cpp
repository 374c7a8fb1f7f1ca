// The board scans: which records go out, and under which numbers.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/export_bench.h"

using namespace export_bench;

namespace {

// Puts records with chosen status bytes on a scratch board, scans it in-process, and checks which
// come out as numbered .msg files and what the console says. Each record gets its number as its
// subject, so a file can be traced back to the record it came from. The same scan serves netmail
// and echomail, chosen by the echo flag of the bench, and the two differ in which status bits they
// look for and in their summary lines.
void addWaiting(Bench& b, int count, uint8_t statusFlags, int firstSubject = 1) {
  // Subjects run from firstSubject upwards: count 1 with firstSubject 3 adds one record with
  // subject "m3".
  for (int i = firstSubject - 1; i < firstSubject - 1 + count; ++i) {
    BaseRec rec;
    rec.fromName = "Ann";
    rec.destNet = 250;
    rec.destNode = 7;
    rec.subject = "m" + std::to_string(i + 1);
    rec.statusFlags = statusFlags;
    addBoardMessage(b.base(), board, rec, "text\r\n");
  }
}

std::string subjectOf(const fs::path& file) {
  // The subject field starts at byte 72 of the stored header and is 63 bytes wide. substr throws
  // when the file is shorter than 72 bytes, so a missing or cut header fails the test.
  std::string h = readFile(file).substr(72, 63);
  // Without a NUL in the field, find gives npos and the full 63 bytes are returned.
  return h.substr(0, h.find('\0'));
}

}  // namespace

TEST(ExportScan, LowestFreeNumbersFromTwo) {
  // `written` is in record order: with 2, 3 and 6 taken, records 1 to 3 become 4.msg, 5.msg and
  // 7.msg.
  struct Case {
    const char* what;
    std::vector<std::string> present, written;
  };
  const Case cases[] = {
      {"empty directory", {}, {"2.msg", "3.msg", "4.msg"}},
      {"gaps are filled lowest first", {"2.msg", "3.msg", "6.msg"}, {"4.msg", "5.msg", "7.msg"}},
      {"1.msg is never used", {"1.msg"}, {"2.msg", "3.msg", "4.msg"}},
      {"an upper-case name takes its number", {"3.MSG"}, {"2.msg", "4.msg", "5.msg"}},
      {"other files do not", {"2.txt", "3.msg.bak", "4"}, {"2.msg", "3.msg", "4.msg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    // The text "old" makes an overwritten file visible in the check at the end of the loop.
    for (const auto& name : c.present) writeFile(b.net() / name, "old");
    addWaiting(b, 3, 0x06);
    b.scan();
    std::vector<std::string> console = {"Exporting Net Mail from board #3...",
                                        "KOMB Message Base contains 3 messages."};
    for (std::size_t i = 0; i < 3; ++i) {
      console.push_back("#" + std::to_string(i + 1) + " to 250/7 as " + b.netName(c.written[i]));
      EXPECT_EQ(subjectOf(b.net() / c.written[i]), "m" + std::to_string(i + 1));
    }
    console.push_back("3 message(s) exported.");
    EXPECT_EQ(b.consoleLines(), console);
    std::vector<std::string> all = c.present;
    all.insert(all.end(), c.written.begin(), c.written.end());
    // The names are sorted to match the order of the listing, as present and written names
    // interleave.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(b.netFiles(), all);
    for (const auto& name : c.present) EXPECT_EQ(readFile(b.net() / name), "old");
  }
}

TEST(ExportScan, WhichRecordsGoOut) {
  // Records 1 to 8 carry these status bytes; the list says which go out.
  const uint8_t flags[] = {0x06, 0x02, 0x04, 0x07, 0x20, 0x21, 0x26, 0x27};
  struct Case {
    bool echo;
    std::vector<int> exported;
  };
  const Case cases[] = {
      {false, {1, 7}},  // net pending and network, not killed
      {true, {5, 7}},   // echo pending, not killed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo ? "echomail" : "netmail");
    Bench b;
    // One record is added per call so that each has its own flags, and subject "m7" belongs to
    // record 7.
    for (int n = 1; n <= 8; ++n) addWaiting(b, 1, flags[n - 1], n);
    b.echo = c.echo;
    b.scan();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.exported.size(); ++i) {
      // File numbers start at 2 and follow the order of export, not the record number: in the
      // netmail scan record 7 is the second to go out and becomes 3.msg.
      std::string name = std::to_string(i + 2) + ".msg";
      files.push_back(name);
      EXPECT_EQ(subjectOf(b.net() / name), "m" + std::to_string(c.exported[i])) << name;
      EXPECT_NE(b.consoleText().find("#" + std::to_string(c.exported[i]) +
                                     (c.echo ? " from Ann as " : " to 250/7 as ") + b.netName(name)),
                std::string::npos)
          << b.consoleText();
    }
    EXPECT_EQ(b.netFiles(), files);
    // A second pass finds nothing left.
    b.ctx.output.clear();
    // This depends on the first scan having changed the exported records on the board; otherwise
    // they would go out again under new numbers.
    b.scan();
    EXPECT_EQ(b.netFiles(), files);
    std::vector<std::string> again = {
        c.echo ? "Exporting Echo Mail from Board #3 (TAG)" : "Exporting Net Mail from board #3...",
        "KOMB Message Base contains 8 messages."};
    // Netmail reports its count even when it is zero, echomail only after something was exported.
    if (!c.echo) again.push_back("0 message(s) exported.");
    EXPECT_EQ(b.consoleLines(), again);
  }
}

TEST(ExportScan, EmptyBoard) {
  // Netmail stops after the count line; echomail says nothing more either.
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echomail" : "netmail");
    Bench b;
    b.echo = echo;
    b.scan();
    if (echo) {
      EXPECT_EQ(b.consoleLines(),
                (std::vector<std::string>{"Exporting Echo Mail from Board #3 (TAG)", "KOMB Message Base is empty."}));
    } else {
      EXPECT_EQ(b.consoleLines(),
                (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base is empty."}));
    }
    // The bench makes only the directories, so the empty index file comes from the scan itself.
    EXPECT_TRUE(fs::exists(b.indexPath()));
    EXPECT_EQ(fs::file_size(b.indexPath()), 0u);
    EXPECT_TRUE(b.netFiles().empty());
    EXPECT_TRUE(b.logLines().empty());
  }
}

TEST(ExportScan, NothingWaitingOnANonEmptyBoard) {
  // Netmail still gives its count; echomail gives no summary.
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echomail" : "netmail");
    Bench b;
    // 0x04 without 0x02 or 0x20 is waiting for neither kind of scan, so the board has messages but
    // nothing to send.
    addWaiting(b, 2, 0x04);
    std::vector<std::string> expected;
    b.echo = echo;
    b.scan();
    if (echo) {
      expected = {"Exporting Echo Mail from Board #3 (TAG)", "KOMB Message Base contains 2 messages."};
    } else {
      expected = {"Exporting Net Mail from board #3...", "KOMB Message Base contains 2 messages.",
                  "0 message(s) exported."};
    }
    EXPECT_EQ(b.consoleLines(), expected);
    EXPECT_TRUE(b.logLines().empty());
  }
}

TEST(ExportScan, AnEchoSendersNameIsShownInCaretForm) {
  Bench b;
  BaseRec rec;
  // The escape byte is shown as ^[ and the delete byte as ^?, so the name cannot send control
  // sequences to the screen. The [ after the escape is ordinary text, hence the double bracket in
  // the expected line, and the two trailing blanks are dropped.
  rec.fromName = "A\x1b[2Jnn\x7f  ";
  rec.statusFlags = 0x20;
  addBoardMessage(b.base(), board, rec, "text\r\n");
  b.echo = true;
  b.scan();
  EXPECT_EQ(b.consoleLines(), (std::vector<std::string>{
                                  "Exporting Echo Mail from Board #3 (TAG)", "KOMB Message Base contains 1 messages.",
                                  "#1 from A^[[2Jnn^? as " + b.netName("2.msg"), " ", "1 message(s) exported."}));
}
