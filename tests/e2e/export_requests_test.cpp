// A file request sent out by truvel -E -O: the list in the outbound
// directory, its console and log lines, and the list growing across runs.
#include <gtest/gtest.h>

#include "export/export_node.h"

using namespace export_node;

TEST(ExportRequestRun, RequestListGrowsAcrossRuns) {
  Node node;
  fs::create_directories(node / "net");
  fs::create_directories(node / "out");
  BaseRec rec = waiting("Ann", "NODELIST.ARC FILES.LST", netmailWaiting);
  rec.attributeFlags = 0x80;
  node.add(3, rec, "Files please\r\n");

  RunResult r = node.run({"-E", "-Pbase", "-Nnet", "-Oout", "-#3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(exportLines(r),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base contains 1 messages.",
                                      "#1 to 250/7 as net/2.msg", "Writing/Appending out/00FA0007.REQ",
                                      "1 message(s) exported."}));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Exporting #1 to 250/7 as net/2.msg",
                                                  "Request: 00FA0007.REQ for ", "NODELIST.ARC", "FILES.LST"}));
  EXPECT_EQ(readFile(node / "out" / "00FA0007.REQ"), "NODELIST.ARC\r\nFILES.LST\r\n");
  EXPECT_EQ(le16(readFile(node / "net" / "2.msg"), 186), 0x0180);

  // The next run sends only the new request and extends the list.
  rec.subject = "MORE.TXT";
  node.add(3, rec, "And this\r\n");
  RunResult again = node.run({"-E", "-Pbase", "-Nnet", "-Oout", "-#3"});
  EXPECT_EQ(exportLines(again),
            (std::vector<std::string>{"Exporting Net Mail from board #3...", "KOMB Message Base contains 2 messages.",
                                      "#2 to 250/7 as net/3.msg", "Writing/Appending out/00FA0007.REQ",
                                      "1 message(s) exported."}));
  EXPECT_EQ(readFile(node / "out" / "00FA0007.REQ"), "NODELIST.ARC\r\nFILES.LST\r\nMORE.TXT\r\n");
  EXPECT_EQ(listDir(node / "out"), std::vector<std::string>{"00FA0007.REQ"});
}
