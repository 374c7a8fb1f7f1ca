// A small node in a scratch directory for the import and export runs, and
// the checks the import runs share: the order the scan sees files in, the phase part of the
// console, and base records compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_support.h"
#include "support/test_support.h"

namespace import_fixture {

using namespace testing_support;

inline constexpr std::size_t kRecord = 177;
inline constexpr int kLocal = 0x100;  // attribute bit 8

// What a scratch node is made of: the log and areas file names its runs are
// given, the sysop's alias, and the directories made at the start.
struct NodeLayout {
  std::string logFile = "truvel.log";
  std::string alias = "Op Alias";
  std::string areasFile = "areas.bbs";
  std::vector<std::string> dirs = {"netmail", "base"};
};

// The one node the import and export runs use: sysop "Board Op", address
// 2:250/11, base directory base/; paths given to truvel are relative to it.
// By default (the import runs) alias "Op Alias", log truvel.log, areas file
// areas.bbs, directories netmail/ and base/.
struct Node {
  TempDir dir;
  NodeLayout layout;
  explicit Node(NodeLayout l) : layout(std::move(l)) {
    writeFile(dir / "KOMBPARM.KMB", parameterFile(layout.logFile, "Board Op", 2, 250, 11, layout.alias));
    for (const auto& d : layout.dirs) fs::create_directories(dir / d);
  }
  explicit Node(const std::string& alias = "Op Alias") : Node(NodeLayout{.alias = alias}) {}
  fs::path operator/(const std::string& name) const { return dir / name; }
  RunResult run(const std::vector<std::string>& args) const { return runTruvel(dir.path(), args); }
  void put(const std::string& relPath, const std::string& bytes) const { writeFile(dir / relPath, bytes); }
  // Areas file: the system line, then one "board directory tag" line each.
  void areas(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = {"Test BBS ! Board Op"};
    all.insert(all.end(), lines.begin(), lines.end());
    put(layout.areasFile, crlfLines(all));
  }
  std::vector<std::string> log() const { return logTexts(dir / layout.logFile); }
  // A message as the board leaves it in base/.
  void add(int board, const BaseRec& rec, const std::string& text) const {
    addBoardMessage(dir / "base", board, rec, text);
  }
  std::string index(int board) const { return readFile(dir / "base" / boardFile("MData", board)); }
  std::string baseText(int board) const {
    auto p = dir / "base" / boardFile("MBase", board);
    return fs::exists(p) ? readFile(p) : std::string();
  }
  std::vector<std::string> records(int board) const {
    std::vector<std::string> out;
    auto p = dir / "base" / boardFile("MData", board);
    if (!fs::exists(p)) return out;
    std::string all = readFile(p);
    for (std::size_t at = 0; at + kRecord <= all.size(); at += kRecord) out.push_back(all.substr(at, kRecord));
    EXPECT_EQ(all.size() % kRecord, 0u) << "partial record in " << p;
    return out;
  }
  // A board of `count` all-zero records, as quick as a board can be filled.
  void fillBoard(int board, std::size_t count) const {
    auto p = dir / "base" / boardFile("MData", board);
    writeFile(p, "");
    fs::resize_file(p, count * kRecord);
  }
};

struct TimedRun {
  RunResult result;
  std::time_t before = 0, after = 0;
};

// The seconds of the clock the product stamps entries from. Not time(),
// which reads a coarser clock that can lag a second behind it near a
// second's turn, so a stamp would seem to lie after the run.
inline std::time_t realtimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

inline TimedRun run(const Node& node, const std::vector<std::string>& args) {
  TimedRun t;
  t.before = realtimeSeconds();
  t.result = runTruvel(node.dir.path(), args);
  t.after = realtimeSeconds();
  return t;
}

// The names of *.MSG files in the order the directory lists them, which is
// the order the scan takes them in.
inline std::vector<std::string> scanOrder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    std::string ext = n.size() >= 4 ? n.substr(n.size() - 4) : "";
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && !e.is_symlink() && n[0] != '.' && ext == ".MSG") names.push_back(n);
  }
  return names;
}

inline const std::regex& runTimeLine() {
  static const std::regex re(R"(^(.*)Run Time: \d+ mins \d+ secs$)");
  return re;
}

// The console from the first phase line on, without the run-time report
// (which may close a line left open, so only its text is dropped).
inline std::vector<std::string> phaseLines(const RunResult& r) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : r.lines) {
    if (l.rfind("Importing ", 0) == 0) in = true;
    if (in) out.push_back(l);
  }
  std::smatch m;
  if (!out.empty() && std::regex_match(out.back(), m, runTimeLine())) {
    if (m[1].length() == 0)
      out.pop_back();
    else
      out.back() = m[1];
  } else {
    ADD_FAILURE() << "no run-time line at the end";
  }
  return out;
}

// Lines that the scan prints as it imports: the first joined to "Scanning...".
struct ScanLines {
  std::vector<std::string> lines;
  std::string open = "Scanning...";
  void add(const std::string& line) {
    lines.push_back(open + line);
    open.clear();
  }
};

// Checks that a record's entry date and time lie within the run, then gives
// the expected record with those six bytes, so every other byte can be
// compared exactly.
// `originIsEntry`: the message's date field was no date, so the record
// bears the entry date and time as its origin.
inline std::string expectedRecord(const BaseRec& rec, const std::string& actual, const TimedRun& t,
                                  bool originIsEntry = false) {
  std::string want = rec.bytes();
  if (actual.size() != kRecord) {
    ADD_FAILURE() << "record of " << actual.size() << " bytes";
    return want;
  }
  std::tm tm{};
  tm.tm_mon = static_cast<unsigned char>(actual[34]) - 1;
  tm.tm_mday = static_cast<unsigned char>(actual[35]);
  tm.tm_year = 100 + static_cast<unsigned char>(actual[36]);
  tm.tm_hour = static_cast<unsigned char>(actual[37]);
  tm.tm_min = static_cast<unsigned char>(actual[38]);
  tm.tm_sec = static_cast<unsigned char>(actual[39]);
  tm.tm_isdst = -1;
  std::time_t stamp = std::mktime(&tm);
  EXPECT_GE(stamp, t.before) << "entry stamp before the run";
  EXPECT_LE(stamp, t.after) << "entry stamp after the run";
  want.replace(34, 6, actual.substr(34, 6));
  if (originIsEntry) want.replace(40, 6, actual.substr(34, 6));
  return want;
}

// n bytes of text without LF, soft CR, ^A or blanks: letters, with a CR
// ending every line of 60, never ending in CR.
inline std::string plainText(std::size_t n, char first = 'a') {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = (i % 61 == 60) ? '\r' : static_cast<char>(first + static_cast<int>(i % 26));
  if (n > 0 && s[n - 1] == '\r') s[n - 1] = 'z';
  return s;
}

inline std::string padded(const std::string& s, std::size_t width, char pad = ' ') {
  std::string out = s.substr(0, std::min(s.size(), width));
  out.resize(width, pad);
  return out;
}

// Netmail for this node (2:250/11) from 250/origNode, to the sysop by name.
inline StoredMsg netmailForUs(int origNode, const std::string& text) {
  StoredMsg m;
  m.from = "Sender";
  m.to = "Board Op";
  m.subject = "Subject " + std::to_string(origNode);
  m.origNet = 250;
  m.origNode = origNode;
  m.destNet = 250;
  m.destNode = 11;
  m.text = text;
  return m;
}

// The record that netmailForUs() gives once imported, before its text is placed.
inline BaseRec netmailRecordOf(const StoredMsg& m) {
  BaseRec r;
  r.fromName = "Sender";
  r.toName = "Board Op";
  r.subject = m.subject;
  r.origNet = m.origNet;
  r.origNode = m.origNode;
  r.destNet = m.destNet;
  r.destNode = m.destNode;
  r.statusFlags = 0x04;
  return r;
}

// The console and log line of an imported netmail message.
inline std::string fromLine(int net, int node, const std::string& to) {
  return "Message from " + std::to_string(net) + "/" + std::to_string(node) + " to: " + to;
}

}  // namespace import_fixture
