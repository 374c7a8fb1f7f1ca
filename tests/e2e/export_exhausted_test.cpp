// A directory in which every message number up to 32767 is taken: its
// export stops with a line saying so, the rest keep waiting, and the run
// goes on with the next area; an area sharing the netmail directory is
// skipped. Both are left for the sysop.
#include <gtest/gtest.h>

#include "export/export_node.h"

using namespace export_node;

TEST(ExportExhaustedRun, AFullDirectoryStopsOnlyItsOwnExport) {
  Node node;
  // 2 to 32766 taken: one message still fits, as 32767.msg. The first
  // echo area shares the directory, which is full by then.
  for (int n = 2; n <= 32766; ++n) writeFile(node / "net" / (std::to_string(n) + ".msg"), "");
  fs::create_directories(node / "echo2");
  node.areas({"5 net SAME_DIR", "6 echo2 TAG_TWO"});
  node.add(3, waiting("Ann", "fits", netmailWaiting), "a\r\n");
  node.add(3, waiting("Ann", "does not fit", netmailWaiting), "b\r\n");
  node.add(5, waiting("Ann", "echo, does not fit", echomailWaiting), "c\r\n");
  node.add(6, waiting("Ann", "echo elsewhere", echomailWaiting), "d\r\n");

  RunResult r = node.run({"-E", "-Pbase", "-Nnet", "-#3", "-AAREAS.BBS"});
  EXPECT_EQ(r.status, 3);
  const std::string stop = "Every message number in net/ is taken; export stopped.";
  const std::string skipped = "Area SAME_DIR uses the netmail directory net/; skipped.";
  EXPECT_EQ(exportLines(r), (std::vector<std::string>{
                                "Exporting Net Mail from board #3...",
                                "KOMB Message Base contains 2 messages.",
                                "#1 to 250/7 as net/32767.msg",
                                stop,
                                "1 message(s) exported.",
                                skipped,
                                "Exporting Echo Mail from Board #6 (TAG_TWO)",
                                "KOMB Message Base contains 1 messages.",
                                "#1 from Ann as echo2/2.msg",
                                " ",
                                "1 message(s) exported.",
                            }));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Exporting #1 to 250/7 as net/32767.msg", stop, skipped,
                                                  "Exported 1 message(s) from TAG_TWO."}));
  EXPECT_EQ(readFile(node / "net" / "32767.msg").substr(72, 5), std::string("fits\0", 5));
  EXPECT_EQ(listDir(node / "net").size(), 32766u);
  EXPECT_EQ(static_cast<uint8_t>(node.index(3)[177 + 169]), netmailWaiting);
  EXPECT_EQ(static_cast<uint8_t>(node.index(5)[169]), echomailWaiting);
}
