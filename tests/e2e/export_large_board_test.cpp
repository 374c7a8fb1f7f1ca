// truvel -E over boards of 700 records, more than two blocks of the index,
// with texts past more than one 64 KiB block of the base: every stored
// message written, byte for byte, and every record's bytes afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "export/export_node.h"

using namespace export_node;
using namespace std::string_literals;

namespace {

constexpr int kRecords = 700;

// What a record is, and what the run must make of it: the attribute word of
// its stored message (-1: not exported) and its flag bytes afterwards.
struct Kind {
  uint8_t status, attributes;
  int header;
  uint8_t statusAfter, attributesAfter;
};

// Netmail board, record i has kind i % 8: the index-block edges 256, 257,
// 512, 513 and the last record are all exported.
const Kind kNetKinds[] = {
    {0x06, 0x00, 0x0180, 0x04, 0x02},  // waiting
    {0x06, 0x01, 0x0180, 0x05, 0x03},  // waiting, KillSent: killed once sent
    {0x07, 0x00, -1, 0, 0},            // waiting but killed
    {0x04, 0x00, -1, 0, 0},            // nothing to send
    {0x0E, 0x00, 0x0181, 0x0C, 0x02},  // private
    {0x02, 0x00, -1, 0, 0},            // pending, not network mail
    {0x06, 0x08, 0x0182, 0x04, 0x0A},  // crash
    {0x24, 0x00, -1, 0, 0},            // echo pending on the netmail board
};

// Echo board, record i has kind i % 6.
const Kind kEchoKinds[] = {
    {0x20, 0x00, 0x0100, 0x00, 0x02},  // waiting
    {0x21, 0x00, -1, 0, 0},            // waiting but killed
    {0x04, 0x00, -1, 0, 0},            // nothing to send
    {0x26, 0x00, 0x0100, 0x04, 0x02},  // both pending bits: both cleared
    {0x28, 0x00, 0x0100, 0x08, 0x02},  // private: not marked so without -R
    {0x20, 0x01, 0x0100, 0x01, 0x03},  // waiting, KillSent
};

// Where record number i (from 1) sits in a board's vectors.
std::size_t slot(int i) { return static_cast<std::size_t>(i - 1); }

// CR LF lines of varying length; some texts are empty, some alone longer
// than a third of a text block.
std::string boardText(int board, int i) {
  const std::size_t n = i % 151 == 0 ? 22000 : i % 53 == 0 ? 0 : static_cast<std::size_t>((i * 41 + board) % 500);
  std::string s;
  while (s.size() < n) {
    std::string line =
        "Board " + std::to_string(board) + " text " + std::to_string(i) + " at " + std::to_string(s.size());
    line.resize(line.size() + static_cast<std::size_t>(i % 31), static_cast<char>('A' + i % 26));
    s += line + "\r\n";
  }
  return s;
}

// The text as written out: CR LF becomes CR, then CR and NUL end it.
std::string exportedText(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!(text[at] == '\n' && at > 0 && text[at - 1] == '\r')) out += text[at];
  return out + "\r\0"s;
}

struct Board {
  int number;
  std::vector<BaseRec> recs;
  std::vector<std::string> texts;
};

Board fill(const Node& node, int number, const Kind* kinds, int kindCount) {
  std::vector<std::pair<BaseRec, std::string>> messages;
  std::size_t offset = 0;
  for (int i = 1; i <= kRecords; ++i) {
    const Kind& k = kinds[i % kindCount];
    BaseRec r = waiting("Writer " + std::to_string(i) + "   ", "Subject " + std::to_string(i), k.status);
    r.toName = "Reader " + std::to_string(i % 17);
    r.attributeFlags = k.attributes;
    r.destNode = 1 + i % 50;
    r.cost = i % 9;
    r.entryTime[1] = static_cast<uint8_t>(i % 60);
    std::string text = boardText(number, i);
    // Only exported texts run across a 64 KiB boundary of the text file,
    // so the first text that reaches past one is always exported.
    if (k.header < 0 && offset / 65536 != (offset + text.size()) / 65536) text.clear();
    offset += text.size();
    messages.emplace_back(r, text);
  }
  Board b{number, addBoardMessages(node / "base", number, messages), {}};
  for (const auto& m : messages) b.texts.push_back(m.second);
  return b;
}

// Whether some exported text runs across the 64 KiB boundary at `at`.
bool textAcross(const Board& b, const Kind* kinds, int kindCount, long at) {
  for (int i = 1; i <= kRecords; ++i) {
    const BaseRec& r = b.recs[slot(i)];
    if (kinds[i % kindCount].header >= 0 && r.textStart - 1 < at && r.textStart - 1 + r.textLength > at) return true;
  }
  return false;
}

StoredMsg exportedHeader(const BaseRec& r, int attribute, const std::string& text) {
  StoredMsg m;
  m.from = r.fromName.substr(0, r.fromName.find_last_not_of(' ') + 1);
  m.to = r.toName;
  m.subject = r.subject;
  char when[32];
  std::snprintf(when, sizeof when, "Tue 14 Mar 89 09:%02d", r.entryTime[1]);
  m.dateTime = when;
  m.destNet = r.destNet;
  m.destNode = r.destNode;
  m.origNet = r.origNet;
  m.origNode = r.origNode;
  m.cost = r.cost;
  m.attribute = attribute;
  m.text = exportedText(text);
  return m;
}

}  // namespace

TEST(ExportLargeBoard, SevenHundredRecordsOnEachBoard) {
  Node node;
  fs::create_directories(node / "net");
  fs::create_directories(node / "echo1");
  writeFile(node / "net" / "2.MSG", "old");
  writeFile(node / "echo1" / "5.msg", "old");
  node.areas({"5 echo1 TAG_ONE"});
  const Board net = fill(node, 3, kNetKinds, 8);
  const Board echo = fill(node, 5, kEchoKinds, 6);
  const std::string netText = readFile(node / "base" / boardFile("MBase", 3));
  const std::string echoText = readFile(node / "base" / boardFile("MBase", 5));
  ASSERT_GT(netText.size(), 2u * 65536);
  ASSERT_GT(echoText.size(), 2u * 65536);
  for (long at : {65536L, 2 * 65536L}) {
    EXPECT_TRUE(textAcross(net, kNetKinds, 8, at)) << at;
    EXPECT_TRUE(textAcross(echo, kEchoKinds, 6, at)) << at;
  }

  // Expected files, console, log and index, record by record.
  std::vector<std::string> console, log = {""};
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
  std::string netIndex = node.index(3), echoIndex = node.index(5);
  console = {"Exporting Net Mail from board #3...", "KOMB Message Base contains 700 messages."};
  int number = 3;
  for (int i = 1; i <= kRecords; ++i) {
    const Kind& k = kNetKinds[i % 8];
    if (k.header < 0) continue;
    const BaseRec& r = net.recs[slot(i)];
    const std::string name = "net/" + std::to_string(number++) + ".msg";
    const std::string line = "#" + std::to_string(i) + " to 250/" + std::to_string(r.destNode) + " as " + name;
    console.push_back(line);
    log.push_back("Exporting " + line);
    files.emplace_back(name, exportedHeader(r, k.header, net.texts[slot(i)]).bytes());
    netIndex[slot(i) * 177 + 169] = static_cast<char>(k.statusAfter);
    netIndex[slot(i) * 177 + 170] = static_cast<char>(k.attributesAfter);
  }
  const int netCount = number - 3;
  console.push_back(std::to_string(netCount) + " message(s) exported.");
  console.push_back("Exporting Echo Mail from Board #5 (TAG_ONE)");
  console.push_back("KOMB Message Base contains 700 messages.");
  number = 2;
  for (int i = 1; i <= kRecords; ++i) {
    const Kind& k = kEchoKinds[i % 6];
    if (k.header < 0) continue;
    const BaseRec& r = echo.recs[slot(i)];
    if (number == 5) ++number;
    const std::string name = "echo1/" + std::to_string(number++) + ".msg";
    console.push_back("#" + std::to_string(i) + " from Writer " + std::to_string(i) + " as " + name);
    files.emplace_back(name, exportedHeader(r, k.header, echo.texts[slot(i)]).bytes());
    echoIndex[slot(i) * 177 + 169] = static_cast<char>(k.statusAfter);
    echoIndex[slot(i) * 177 + 170] = static_cast<char>(k.attributesAfter);
  }
  const int echoCount = number - 3;
  console.push_back(" ");
  console.push_back(std::to_string(echoCount) + " message(s) exported.");
  log.push_back("Exported " + std::to_string(echoCount) + " message(s) from TAG_ONE.");
  ASSERT_GT(netCount, 256);
  ASSERT_GT(echoCount, 256);

  RunResult r = node.run({"-E", "-Pbase", "-Nnet", "-#3", "-AAREAS.BBS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(exportLines(r), console);
  EXPECT_EQ(node.log(), log);

  std::vector<std::string> netNames = {"2.MSG"}, echoNames = {"5.msg"};
  for (const auto& [path, bytes] : files) {
    (path.rfind("net/", 0) == 0 ? netNames : echoNames).push_back(path.substr(path.find('/') + 1));
    ASSERT_TRUE(fs::exists(node / path)) << path;
    EXPECT_EQ(readFile(node / path), bytes) << path;
  }
  std::sort(netNames.begin(), netNames.end());
  std::sort(echoNames.begin(), echoNames.end());
  EXPECT_EQ(listDir(node / "net"), netNames);
  EXPECT_EQ(listDir(node / "echo1"), echoNames);
  EXPECT_EQ(readFile(node / "net" / "2.MSG"), "old");
  EXPECT_EQ(readFile(node / "echo1" / "5.msg"), "old");

  // Only the flag bytes of the exported records changed; the texts not at all.
  for (const auto& [board, want] : {std::pair{3, &netIndex}, std::pair{5, &echoIndex}}) {
    const std::string got = node.index(board);
    ASSERT_EQ(got.size(), want->size());
    for (std::size_t i = 0; i < kRecords; ++i)
      EXPECT_EQ(got.substr(i * 177, 177), want->substr(i * 177, 177)) << "board " << board << " record " << i + 1;
  }
  EXPECT_EQ(readFile(node / "base" / boardFile("MBase", 3)), netText);
  EXPECT_EQ(readFile(node / "base" / boardFile("MBase", 5)), echoText);
}
