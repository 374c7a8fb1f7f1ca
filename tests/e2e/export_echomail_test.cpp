// truvel -E over the echo areas: each area's waiting mail to its own
// directory, numbers from 2 in each, a shared board sent once.
#include <gtest/gtest.h>

#include "export/export_node.h"

using namespace export_node;

// Puts areas that are worked on and one that is refused into a single run, then runs again on the
// same node to show that nothing is left to send.
TEST(ExportEchomailRun, EachAreaToItsDirectory) {
  Node node;
  for (const char* d : {"echo1", "echo2", "echo3"}) fs::create_directories(node / d);
  // Takes number 2 in echo1 only, so the export there starts at 3 while echo2 still starts at 2.
  writeFile(node / "echo1" / "2.msg", "old");
  node.areas({"5 echo1 TAG_ONE", "6 echo2 TAG_TWO", "5 echo3 SHARED", "7 echo4 EMPTY"});
  // Of the five records on board 5 only #2 and #5 may go: #1 waits as netmail only, #3 also has
  // bit 0x01 set (killed), and #4 has 0x04 alone, which does not mean waiting. The blanks after
  // "Ann Sender" must not show on the console.
  node.add(5, waiting("Ann", "netmail, not echo", netmailWaiting), "a\r\n");
  node.add(5, waiting("Ann Sender   ", "first", echomailWaiting), "one\r\n");
  node.add(5, waiting("Ann", "killed", echomailWaiting | 0x01), "b\r\n");
  node.add(5, waiting("Ann", "plain", 0x04), "c\r\n");
  node.add(5, waiting("Dora", "second", echomailWaiting | netmailWaiting), "two\r\n");
  node.add(6, waiting("Bob", "other area", echomailWaiting), "three\r\n");

  // SHARED would take board 5's posts too: it is refused, echo3 left alone.
  const std::string refused =
      "Area SHARED (line 4 of AREAS.BBS) is on board #5, which area TAG_ONE has; refused, its directory left alone.";
  RunResult r = node.run({"-E", "-Pbase", "-AAREAS.BBS"});
  // The status is 3 although the areas that were not refused are worked through to the end.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(exportLines(r), (std::vector<std::string>{
                                "Exporting Echo Mail from Board #5 (TAG_ONE)",
                                "KOMB Message Base contains 5 messages.",
                                "#2 from Ann Sender as echo1/3.msg",
                                "#5 from Dora as echo1/4.msg",
                                " ",
                                "2 message(s) exported.",
                                "Exporting Echo Mail from Board #6 (TAG_TWO)",
                                "KOMB Message Base contains 1 messages.",
                                "#1 from Bob as echo2/2.msg",
                                " ",
                                "1 message(s) exported.",
                                "Exporting Echo Mail from Board #7 (EMPTY)",
                                "KOMB Message Base is empty.",
                            }));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", refused, "Exported 2 message(s) from TAG_ONE.",
                                                  "Exported 1 message(s) from TAG_TWO."}));
  EXPECT_EQ(listDir(node / "echo1"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(listDir(node / "echo2"), std::vector<std::string>{"2.msg"});
  EXPECT_TRUE(listDir(node / "echo3").empty());
  const std::string first = readFile(node / "echo1" / "3.msg");
  EXPECT_EQ(first.substr(0, 4), std::string("Ann ", 4));
  EXPECT_EQ(le16(first, 186), 0x0100);
  // The text starts at byte 190. The stored "one\r\n" loses its LF and gains a closing CR and NUL,
  // which gives the 6 bytes compared.
  EXPECT_EQ(first.substr(190), std::string("one\r\r\0", 6));

  // Both pending bits of the mixed record are cleared; nothing goes twice.
  const std::string index = node.index(5);
  // An index record takes 177 bytes with its status at byte 169, so the status of record #2 is at
  // 1 * 177 + 169 = 346. Record #5 keeps 0x04 because only the pending bits go.
  EXPECT_EQ(static_cast<uint8_t>(index[1 * 177 + 169]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(index[4 * 177 + 169]), 0x04);
  RunResult again = node.run({"-E", "-Pbase", "-AAREAS.BBS"});
  EXPECT_EQ(exportLines(again), (std::vector<std::string>{
                                    "Exporting Echo Mail from Board #5 (TAG_ONE)",
                                    "KOMB Message Base contains 5 messages.",
                                    "Exporting Echo Mail from Board #6 (TAG_TWO)",
                                    "KOMB Message Base contains 1 messages.",
                                    "Exporting Echo Mail from Board #7 (EMPTY)",
                                    "KOMB Message Base is empty.",
                                }));
  EXPECT_EQ(listDir(node / "echo1").size(), 3u);
  EXPECT_EQ(node.index(5), index);
  // Four entries from the first run and two from the second make 6; an area that exports nothing
  // adds no entry of its own.
  EXPECT_EQ(node.log().size(), 6u);  // the second run's empty line and refusal only
}

// Status bit 0x08 makes the record private; it reaches the file as bit 0x0001 of the word at byte
// 186 only when -R is given. Each pass needs a fresh Node, since an export clears the pending bit
// and takes up the name 2.msg.
TEST(ExportEchomailRun, PrivateOnlyWithR) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "-R" : "no -R");
    Node node;
    fs::create_directories(node / "echo1");
    node.areas({"5 echo1 TAG_ONE"});
    node.add(5, waiting("Ann", "private", echomailWaiting | 0x08), "p\r\n");
    std::vector<std::string> args = {"-E", "-Pbase", "-AAREAS.BBS"};
    if (allowed) args.push_back("-R");
    ASSERT_EQ(node.run(args).status, 0);
    EXPECT_EQ(le16(readFile(node / "echo1" / "2.msg"), 186), allowed ? 0x0101 : 0x0100);
  }
}

// The import comes first: the incoming 2.msg becomes record #2 and its file is removed, so number
// 2 is free again when record #1 is exported.
TEST(ExportEchomailRun, MailImportedInTheSameRunIsNotSentBack) {
  Node node;
  fs::create_directories(node / "echo1");
  node.areas({"5 echo1 TAG_ONE"});
  node.add(5, waiting("Ann", "outgoing", echomailWaiting), "out\r\n");
  StoredMsg in;
  in.from = "Carl";
  in.to = "All";
  in.subject = "incoming";
  in.text = "AREA:TAG_ONE\rHello all\r";
  writeFile(node / "echo1" / "2.msg", in.bytes());

  RunResult r = node.run({"-I", "-E", "-Pbase", "-AAREAS.BBS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(node.index(5).size(), 2u * 177);
  EXPECT_EQ(exportLines(r), (std::vector<std::string>{"Exporting Echo Mail from Board #5 (TAG_ONE)",
                                                      "KOMB Message Base contains 2 messages.",
                                                      "#1 from Ann as echo1/2.msg", " ", "1 message(s) exported."}));
  EXPECT_EQ(listDir(node / "echo1"), std::vector<std::string>{"2.msg"});
  // Both messages have been called 2.msg, so only the content tells them apart; the subject starts
  // at byte 72.
  EXPECT_EQ(readFile(node / "echo1" / "2.msg").substr(72, 9), std::string("outgoing\0", 9));
}
