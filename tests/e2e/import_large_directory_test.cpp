// Tossing a netmail directory of several hundred stored messages through the
// built program: more records than one block of the index, texts past more
// than one 64 KiB block of the base, every record and text in scan order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "import/import_fixture.h"

using namespace import_fixture;
using namespace std::string_literals;

namespace {

// Lines of letters and blanks ending in CR LF, `n` bytes before the line
// ends are converted; a few texts are long enough to cross a block alone.
std::string lines(int i) {
  const std::size_t n = i % 97 == 0 ? 12000 + static_cast<std::size_t>(i) : static_cast<std::size_t>((i * 37) % 640);
  std::string s;
  while (s.size() < n) {
    std::string line = "Line " + std::to_string(s.size()) + " of message " + std::to_string(i) + " ";
    line.resize(std::min<std::size_t>(line.size() + static_cast<std::size_t>(i % 23), 70),
                static_cast<char>('a' + i % 26));
    s += line + "\r\n";
  }
  return s;
}

std::string stored(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!(text[at] == '\n' && at > 0 && text[at - 1] == '\r')) out += text[at];
  return out + '\0';
}

}  // namespace

TEST(ImportLargeDirectory, SixHundredMessagesEachRecordAndText) {
  constexpr int kFiles = 600;
  Node node;
  std::map<std::string, StoredMsg> msgs;
  std::vector<std::string> notOurs;
  for (int i = 1; i <= kFiles; ++i) {
    StoredMsg m = netmailForUs(i, lines(i));
    m.subject = "Subject " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), '.');
    m.cost = i % 7;
    // Every eleventh message is for another node and stays where it is.
    if (i % 11 == 0) m.destNode = 12;
    std::string name = std::to_string(i + 1) + (i % 5 == 0 ? ".msg" : ".MSG");
    if (i % 11 == 0) notOurs.push_back(name);
    node.put("netmail/" + name, m.bytes());
    msgs[name] = m;
  }
  const auto order = scanOrder(node / "netmail");
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));

  TimedRun t = run(node, {"-I", "-Pbase/", "-Nnetmail/", "-#3"});
  EXPECT_EQ(t.result.status, 0);

  ScanLines scan;
  std::vector<std::string> log = {""};
  std::string base;
  std::vector<BaseRec> want;
  for (const auto& name : order) {
    const StoredMsg& m = msgs.at(name);
    if (m.destNode != 11) continue;
    scan.add(name + ": " + fromLine(250, m.origNode, "Board Op"));
    log.push_back(fromLine(250, m.origNode, "Board Op"));
    BaseRec r = netmailRecordOf(m);
    r.cost = m.cost;
    const std::string text = stored(m.text);
    r.textStart = static_cast<long>(base.size()) + 1;
    r.textLength = static_cast<int>(text.size());
    base += text;
    want.push_back(r);
  }
  scan.add(std::to_string(want.size()) + " message(s) imported.");
  std::vector<std::string> phase = {"Importing Net Mail to board #3...", "KOMB Message Base is empty."};
  phase.insert(phase.end(), scan.lines.begin(), scan.lines.end());
  EXPECT_EQ(phaseLines(t.result), phase);
  EXPECT_EQ(node.log(), log);

  ASSERT_GT(want.size(), 2u * 256);
  ASSERT_GT(base.size(), 2u * 65536);
  const auto records = node.records(3);
  ASSERT_EQ(records.size(), want.size());
  for (std::size_t k = 0; k < records.size(); ++k)
    EXPECT_EQ(records[k], expectedRecord(want[k], records[k], t)) << "record " << k + 1;
  const std::string text = node.baseText(3);
  ASSERT_EQ(text.size(), base.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const auto at = static_cast<std::size_t>(want[k].textStart - 1);
    const auto n = static_cast<std::size_t>(want[k].textLength);
    EXPECT_EQ(text.substr(at, n), base.substr(at, n)) << "text of record " << k + 1;
  }
  std::sort(notOurs.begin(), notOurs.end());
  EXPECT_EQ(listDir(node / "netmail"), notOurs);
  for (const auto& name : notOurs) EXPECT_EQ(readFile(node / "netmail" / name), msgs.at(name).bytes()) << name;
}
