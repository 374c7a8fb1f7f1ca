// Request lists: a file request's subject names appended, one a line (with
// the password and time words that follow each), to the list named after
// the destination node.
#include <gtest/gtest.h>

#include "export/export_bench.h"
#include "export/file_request.h"

using namespace export_bench;

namespace {

BaseRec request(int net, int node, const std::string& subject) {
  BaseRec r;
  r.destNet = net;
  r.destNode = node;
  r.subject = subject;
  r.statusFlags = 0x06;
  r.attributeFlags = 0x80;
  return r;
}

// A record's request on its own: the node's flag taken, the list opened,
// then the lines appended, as a stored message's export does around it.
void writeFileRequest(Bench& b, const truvel::BaseRecord& rec) {
  truvel::FileRequest request;
  if (request.open(b.ctx.settings.outboundDir, rec, b.ctx.fs, b.ctx.output) == truvel::FileRequest::Opened::open)
    request.append(b.ctx.output);
}

}  // namespace

TEST(ExportFileRequest, ListNameWordsAndLines) {
  struct Case {
    const char* what;
    int net, node;
    std::string subject, list;
    std::vector<std::string> lines;
    std::vector<std::string> logged = {};  // when the log shows them otherwise
  };
  const Case cases[] = {
      {"the example", 250, 7, "NODELIST.ARC FILES.LST", "00FA0007.REQ", {"NODELIST.ARC", "FILES.LST"}},
      {"0/0", 0, 0, "A.ZIP", "00000000.REQ", {"A.ZIP"}},
      {"65535 is FFFF", -1, -1, "A.ZIP", "FFFFFFFF.REQ", {"A.ZIP"}},
      {"upper-case hex", 4095, 10, "A.ZIP", "0FFF000A.REQ", {"A.ZIP"}},
      {"every word is requested",
       1,
       2,
       "A B C D E F G H I J K L M",
       "00010002.REQ",
       {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M"}},
      {"blanks and tabs around words; a password logged as !",
       1,
       2,
       "  FILE.ZIP\t!PASSWORD  ",
       "00010002.REQ",
       {"FILE.ZIP !PASSWORD"},
       {"FILE.ZIP !"}},
      {"password and time words go with the name before them",
       1,
       2,
       "A.ZIP +120 !pw B.ZIP !x C.ZIP",
       "00010002.REQ",
       {"A.ZIP +120 !pw", "B.ZIP !x", "C.ZIP"},
       {"A.ZIP +120 !", "B.ZIP !", "C.ZIP"}},
      {"control bytes logged in caret form",
       1,
       2,
       "A\x01.ZIP B\x7f",
       "00010002.REQ",
       {"A\x01.ZIP", "B\x7f"},
       {"A^A.ZIP", "B^?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    writeFileRequest(b, toRecord(request(c.net, c.node, c.subject)));
    EXPECT_EQ(b.consoleLines(), std::vector<std::string>{"Writing/Appending " + b.ctx.settings.outboundDir + c.list});
    std::vector<std::string> log = {"Request: " + c.list + " for "};
    const auto& logged = c.logged.empty() ? c.lines : c.logged;
    log.insert(log.end(), logged.begin(), logged.end());
    EXPECT_EQ(b.logLines(), log);
    EXPECT_EQ(listDir(b.out()), std::vector<std::string>{c.list});  // the busy flag given back
    EXPECT_EQ(readFile(b.out() / c.list), crlfLines(c.lines));
  }
}

TEST(ExportFileRequest, NoWordsOrNoOutboundWritesNothing) {
  for (bool noOutbound : {false, true}) {
    SCOPED_TRACE(noOutbound ? "empty outbound directory" : "blank subject");
    Bench b;
    if (noOutbound) b.ctx.settings.outboundDir.clear();
    std::string file = b.exportOne(request(250, 7, noOutbound ? "FILES.LST" : std::string(71, ' ')), "");
    EXPECT_TRUE(b.consoleText().find("Writing/Appending") == std::string::npos) << b.consoleText();
    EXPECT_EQ(b.logLines(), (std::vector<std::string>{"Exporting #1 to 250/7 as " + b.netName("2.msg")}));
    EXPECT_TRUE(listDir(b.out()).empty());
    // The message itself goes out, without the FileRequest attribute.
    EXPECT_EQ(le16(file, 186), 0x0180);
  }
}

TEST(ExportFileRequest, AnExistingListIsExtended) {
  // Spelled as the mailer left it, in either case; two requests to the
  // node in one run go into it in export order.
  for (const char* existing : {"00FA0007.REQ", "00fa0007.req"}) {
    SCOPED_TRACE(existing);
    Bench b;
    writeFile(b.out() / existing, "OLD.ARC\r\n");
    writeFileRequest(b, toRecord(request(250, 7, "NEW.ARC")));
    writeFileRequest(b, toRecord(request(250, 7, "NEWER.ARC MORE.ARC")));
    EXPECT_EQ(listDir(b.out()), std::vector<std::string>{existing});
    EXPECT_EQ(readFile(b.out() / existing), "OLD.ARC\r\nNEW.ARC\r\nNEWER.ARC\r\nMORE.ARC\r\n");
  }
}

TEST(ExportFileRequest, TheRequestMessageIsStillWritten) {
  Bench b;
  std::string file = b.exportOne(request(250, 7, "FILES.LST"), "Please\r\n");
  EXPECT_EQ(readFile(b.out() / "00FA0007.REQ"), "FILES.LST\r\n");
  EXPECT_EQ(le16(file, 186), 0x0180);  // no FileRequest bit
  EXPECT_EQ(file.substr(190), std::string("Please\r\r\0", 9));
  EXPECT_EQ(b.consoleLines(),
            (std::vector<std::string>{"#1 to 250/7 as " + b.netName("2.msg"),
                                      "Writing/Appending " + b.ctx.settings.outboundDir + "00FA0007.REQ"}));
}
