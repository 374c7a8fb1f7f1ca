// Mail as other systems write it today, tossed by the built program: texts
// in an 8-bit code page keep every letter, the PATH line after CR ^A is
// kept once, and netmail for our points or for another zone stays in the
// netmail directory untouched.
#include <gtest/gtest.h>

#include <map>

#include "import/import_fixture.h"

using namespace import_fixture;
using namespace std::string_literals;

namespace {

// "Нет" and "Новости" in CP866: 0x8D is the capital letter En.
const std::string kNet = "\x8d\xa5\xe2";
const std::string kNovosti = "\x8d\xae\xa2\xae\xe1\xe2\xa8";

StoredMsg echomail(int origNode, const std::string& text) {
  StoredMsg m;
  m.from = "Far Writer";
  m.to = "All";
  m.subject = "Echo " + std::to_string(origNode);
  m.origNet = 5020;
  m.origNode = origNode;
  m.text = text;
  return m;
}

// The stored text of each board message, by the origin node of its record.
std::map<int, std::string> storedTexts(const Node& node, int board) {
  std::map<int, std::string> texts;
  const std::string base = node.baseText(board);
  for (const auto& rec : node.records(board)) {
    const auto start = static_cast<std::size_t>(le32(rec, 119) - 1);
    texts[le16(rec, 164)] = base.substr(start, static_cast<std::size_t>(le16(rec, 117)));
  }
  return texts;
}

}  // namespace

// Each text form once, tossed without and with -L: the bytes stored.
TEST(ImportTodaysMail, EchomailTextForms) {
  struct Case {
    const char* label;
    std::string text;
    std::string stored;   // default options
    std::string storedL;  // -L
  };
  const std::string area = "AREA:GENERAL\r";
  const std::string chrs =
      "\x01"
      "CHRS: CP866 2\r";
  const std::string path =
      "\r\x01"
      "PATH: 5020/1042\r\0"s;
  const std::vector<Case> cases = {
      {"CP866 with CHRS, SEEN-BY, CR ^A PATH", area + chrs + kNet + " " + kNovosti + "\rSEEN-BY: 5020/1 1042" + path,
       area + kNet + " " + kNovosti + path, area + chrs + kNet + " " + kNovosti + path},
      {"CP866 without CHRS",
       area + kNovosti +
           "\r\nSEEN-BY: 5020/1\r\n\x01"
           "PATH: 5020/1042\r\n\0"s,
       area + kNovosti +
           "\r\x01"
           "PATH: 5020/1042\r\n\0"s,
       area + kNovosti +
           "\r\x01"
           "PATH: 5020/1042\r\n\0"s},
      {"7-bit text with soft CRs",
       area + "So\x8d"
              "ft wr\x8d"
              "ap\rSEEN-BY: 1/1\r\0"s,
       area + "Soft wrap", area + "Soft wrap"},
      {"CR ^A PATH without SEEN-BY", area + chrs + "Body" + path, area + "Body" + path, area + chrs + "Body" + path},
      {"CR LF ^A PATH with SEEN-BY",
       area + "Body\r\nSEEN-BY: 1/1\r\n\x01"
              "PATH: 1/1\r\n\0"s,
       area + "Body\r\x01"
              "PATH: 1/1\r\n\0"s,
       area + "Body\r\x01"
              "PATH: 1/1\r\n\0"s},
      {"CR LF ^A PATH without SEEN-BY",
       area + "\x01"
              "MSGID: 1:1/1 1\r\nBody\r\n\x01"
              "PATH: 1/1\r\n\0"s,
       area + "Body\r\x01"
              "PATH: 1/1\r\n\0"s,
       area + "\x01"
              "MSGID: 1:1/1 1\rBody\r\x01"
              "PATH: 1/1\r\n\0"s},
      {"bare CR PATH with SEEN-BY", area + "Body\rSEEN-BY: 1/1\rPATH: 1/1\r\0"s, area + "Body\rPATH: 1/1\r\0"s,
       area + "Body\rPATH: 1/1\r\0"s},
      {"bare CR PATH without SEEN-BY",
       area + "\x01"
              "MSGID: 1:1/1 1\rBody\rPATH: 1/1\r\0"s,
       area + "Body\rPATH: 1/1\r\0"s,
       area + "\x01"
              "MSGID: 1:1/1 1\rBody\rPATH: 1/1\r\0"s},
  };
  for (bool keepCtrlA : {false, true}) {
    SCOPED_TRACE(keepCtrlA ? "-L" : "default options");
    Node node;
    node.areas({"1 echo/general GENERAL"});
    for (std::size_t i = 0; i < cases.size(); ++i)
      node.put("echo/general/" + std::to_string(i + 2) + ".MSG",
               echomail(static_cast<int>(i + 1), cases[i].text).bytes());
    std::vector<std::string> args = {"-I", "-Pbase/", "-Aareas.bbs"};
    if (keepCtrlA) args.push_back("-L");
    EXPECT_EQ(run(node, args).result.status, 0);
    const auto texts = storedTexts(node, 1);
    ASSERT_EQ(texts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(texts.at(static_cast<int>(i + 1)), keepCtrlA ? cases[i].storedL : cases[i].stored) << cases[i].label;
    }
  }
}

// Netmail to our net/node: for a point (header or TOPT) and for another
// zone (INTL) it stays byte for byte; to us, also with an INTL naming our
// zone 2, it is tossed with its letters and kludges.
TEST(ImportTodaysMail, NetmailForPointsAndOtherZonesStays) {
  struct Case {
    const char* label;
    int destPoint;
    std::string text;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"point in the header", 1,
       "\x01"
       "TOPT 1\rFor the point\r\0"s,
       false},
      {"point by TOPT only", 0,
       "\x01"
       "INTL 2:250/11 2:5020/1\r\x01"
       "TOPT 3\rFor the point\r\0"s,
       false},
      {"another zone by INTL", 0,
       "\x01"
       "INTL 1:250/11 2:5020/828\rFor zone 1\r\0"s,
       false},
      {"our zone by INTL", 0,
       "\x01"
       "INTL 2:250/11 1:5020/9696\r\x01"
       "CHRS: CP866 2\r" +
           kNet + "\r\0"s,
       true},
      {"to us, no kludge", 0, kNovosti + "\x8d\r\0"s, true},
  };
  Node node;
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    StoredMsg m = netmailForUs(static_cast<int>(i + 1), cases[i].text);
    m.destPoint = cases[i].destPoint;
    m.destZone = 1;  // the header's zone says nothing
    const std::string name = std::to_string(i + 2) + ".MSG";
    node.put("netmail/" + name, m.bytes());
    files[name] = m.bytes();
  }
  EXPECT_EQ(run(node, {"-I", "-Pbase/", "-Nnetmail/", "-#3"}).result.status, 0);

  const auto texts = storedTexts(node, 3);
  std::vector<std::string> left;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = std::to_string(i + 2) + ".MSG";
    const auto stored = texts.find(static_cast<int>(i + 1));
    if (cases[i].ours) {
      ASSERT_NE(stored, texts.end()) << cases[i].label;
      // Netmail keeps its kludges and, here, every 0x8D.
      std::string want = cases[i].text + "\0"s;
      EXPECT_EQ(stored->second, want) << cases[i].label;
    } else {
      EXPECT_EQ(stored, texts.end()) << cases[i].label;
      left.push_back(name);
      EXPECT_EQ(readFile(node / ("netmail/" + name)), files[name]) << cases[i].label;
    }
  }
  EXPECT_EQ(listDir(node / "netmail"), left);
}
