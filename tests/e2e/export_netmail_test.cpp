// truvel -E on the netmail board: what it says, logs and writes, and that a
// message goes out once.
#include <gtest/gtest.h>

#include "export/export_node.h"

using namespace export_node;

// Each test sets up a Node with a net directory, puts messages on board 3 as needed, runs the
// program with -E and compares exit status, console, log and directory with exact expectations. A
// message goes out only while its status says it waits, so the status written back to the index is
// what stops a second run from sending it again. The last test adds -I, where the import works on
// the same board and directory before the export does.
TEST(ExportNetmailRun, SendsWaitingMailOnceUnderTheLowestFreeNumber) {
  Node node;
  fs::create_directories(node / "net");
  writeFile(node / "net" / "2.msg", "old");
  // The capital 3.MSG counts as taken too: with 2 and 3 in use, the message must become 4.msg.
  writeFile(node / "net" / "3.MSG", "old");
  for (int i = 1; i <= 11; ++i) node.add(3, waiting("Ann", "not waiting", 0x04), "x\r\n");
  BaseRec rec = waiting("Ann Sender", "Hello", netmailWaiting);
  rec.cost = 5;
  node.add(3, rec, "Hi Bob\r\n");

  RunResult r = node.run({"-E", "-Pbase", "-Nnet", "-#3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(exportLines(r),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base contains 12 messages.",
                                      "#12 to 250/7 as net/4.msg", "1 message(s) exported."}));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Exporting #12 to 250/7 as net/4.msg"}));
  StoredMsg expected;
  expected.from = "Ann Sender";
  expected.to = "Sysop";
  expected.subject = "Hello";
  expected.dateTime = "Tue 14 Mar 89 09:05";
  expected.destNet = 250;
  expected.destNode = 7;
  expected.origNet = 250;
  expected.origNode = 11;
  expected.cost = 5;
  expected.attribute = 0x0180;
  // The length is given because a plain literal would end at the NUL: six characters, two CRs and
  // the NUL make 9 bytes, and no LF goes out.
  expected.text = std::string("Hi Bob\r\r\0", 9);
  EXPECT_EQ(readFile(node / "net" / "4.msg"), expected.bytes());
  EXPECT_EQ(listDir(node / "net"), (std::vector<std::string>{"2.msg", "3.MSG", "4.msg"}));

  // The record is marked sent: a second run finds nothing to send.
  const std::string index = node.index(3);
  // Record 12 starts at 11 * 177 = 1947, so this is byte 2116 of the index. It must hold just
  // 0x04, the status given to the eleven messages that were not waiting.
  EXPECT_EQ(static_cast<uint8_t>(index[11 * 177 + 169]), 0x04);
  EXPECT_EQ(static_cast<uint8_t>(index[11 * 177 + 170]), 0x02);
  RunResult again = node.run({"-E", "-Pbase", "-Nnet", "-#3"});
  EXPECT_EQ(exportLines(again),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base contains 12 messages.",
                                      "0 message(s) exported."}));
  EXPECT_EQ(listDir(node / "net"), (std::vector<std::string>{"2.msg", "3.MSG", "4.msg"}));
  EXPECT_EQ(node.index(3), index);
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Exporting #12 to 250/7 as net/4.msg"}));
}

TEST(ExportNetmailRun, EmptyBoardSaysOnlyThat) {
  Node node;
  fs::create_directories(node / "net");
  RunResult r = node.run({"-E", "-Pbase", "-Nnet", "-#3"});
  EXPECT_EQ(r.status, 0);
  // An empty board ends the phase after its count line: there is no "0 message(s) exported.", and
  // the log does not even get its blank first line.
  EXPECT_EQ(exportLines(r),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base is empty."}));
  EXPECT_TRUE(listDir(node / "net").empty());
  EXPECT_TRUE(node.log().empty());
}

TEST(ExportNetmailRun, MailImportedInTheSameRunIsNotSentBack) {
  Node node;
  fs::create_directories(node / "net");
  node.add(3, waiting("Ann", "outgoing", netmailWaiting), "out\r\n");
  StoredMsg in;
  in.from = "Carl";
  in.to = "Board Op";
  in.subject = "incoming";
  in.destNet = 250;
  in.destNode = 11;
  in.origNet = 250;
  in.origNode = 7;
  in.text = "Hello there\r";
  writeFile(node / "net" / "2.msg", in.bytes());

  RunResult r = node.run({"-I", "-E", "-Pbase", "-Nnet", "-#3"});
  EXPECT_EQ(r.status, 0);
  // The import took the incoming message in (and removed its file)...
  EXPECT_EQ(node.index(3).size(), 2u * 177);
  // ...and only the record that was waiting before goes out.
  EXPECT_EQ(exportLines(r),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base contains 2 messages.",
                                      "#1 to 250/7 as net/2.msg", "1 message(s) exported."}));
  EXPECT_EQ(listDir(node / "net"), std::vector<std::string>{"2.msg"});
  // The subject starts at byte 72. The import has freed number 2, so the file name alone would not
  // tell the outgoing message from the incoming one.
  EXPECT_EQ(readFile(node / "net" / "2.msg").substr(72, 9), std::string("outgoing\0", 9));
}
