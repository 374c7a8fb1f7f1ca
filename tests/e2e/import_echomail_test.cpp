// Echomail tossing through the built program: the areas one after another,
// what each file's size and attributes do to it, the full board, and the
// text rules as the options select them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "import/import_fixture.h"

using namespace import_fixture;
using namespace std::string_literals;

namespace {

const std::vector<std::string> kArgs = {"-I", "-Pbase/", "-Aareas.bbs"};
// Matched as the beginning of a subject: the MARKER area below uses it with " too" appended and
// still expects the message to be treated as a marker.
const std::string kMarker = "ConfMail High Water Mark Stored Here";

// The text of the worked example: body, SEEN-BY, a ^A PATH line, NUL.
const std::string kExampleText =
    "AREA:GENERAL\r\nLine one\r\n\x01MSGID: 1:2/3 1\r\nLine two\r\nSEEN-BY: 2/3 4/5\r\n\x01PATH: 2/3\r\n\0"s;
// What is stored without options: the ^A MSGID line and the SEEN-BY line are gone, the ^A PATH
// line stays. LFs are dropped except the one after PATH, which follows the removed SEEN-BY line.
// The s suffix keeps the final NUL in the string, which comes to 44 bytes.
const std::string kExampleStored = "AREA:GENERAL\rLine one\rLine two\r\x01PATH: 2/3\r\n\0"s;

// Echomail as it arrives from elsewhere: addressed to some other node.
StoredMsg arriving(int origNode, const std::string& subject, const std::string& text) {
  StoredMsg m;
  m.from = "Far Writer";
  m.to = "All";
  m.subject = subject;
  m.origNet = 1;
  m.origNode = origNode;
  m.destNet = 1;
  m.destNode = 2;
  m.text = text;
  return m;
}

// The record expected for a message from arriving(). Text position and length are left to the
// caller, as they depend on the order in which messages were stored. Status 0x04 carries no
// pending bit, so imported mail is not queued for export.
BaseRec recordOf(const StoredMsg& m) {
  BaseRec r;
  r.fromName = "Far Writer";
  r.toName = "All";
  r.subject = m.subject;
  r.origNet = m.origNet;
  r.origNode = m.origNode;
  r.destNet = m.destNet;
  r.destNode = m.destNode;
  r.statusFlags = 0x04;
  return r;
}

}  // namespace

// Five areas in one run, each on a board of its own, compared whole:
// console, log, what each directory keeps, and board 1 byte for byte.
TEST(ImportEchomailRun, WholeRunConsoleLogDirectoriesAndBase) {
  Node node;
  // TECH's directory is written DOS style: it gets a backslash, and the
  // log names the file so.
  node.areas({"1 echo/general GENERAL", "3 echo\\tech TECH", "2 echo/marker MARKER", "4 echo/empty EMPTY",
              "5 echo/none NONE"});

  // A Local message is expected to stay where it is, neither imported nor deleted.
  StoredMsg ours = arriving(11, "Our own post", "AREA:GENERAL\r\nWritten here\r\n");
  ours.attribute = kLocal;
  StoredMsg example = arriving(3, "Swap meet", kExampleText);
  example.attribute = 0xFEFF;  // all but Local, Private included
  // Covers several details at once: a lower-case file extension, an addressee " SYSOP" with a
  // leading blank that must come out as "Board Op", and blanks after the subject that the console
  // line leaves off.
  StoredMsg reply = arriving(4, "Re: Swap meet  ", "AREA:GENERAL\r\nShort reply\r\n\0"s);
  reply.to = " SYSOP";
  // Two bytes of text after the 190-byte header make a file of 192 bytes, the largest size still
  // deleted without being imported.
  StoredMsg nearEmpty = arriving(5, "Two bytes", "\r\0"s);
  // With 110 bytes of text the file has 300, well past the size limit for empty messages, so only
  // its subject can be the reason it is not imported.
  StoredMsg marker = arriving(6, kMarker, std::string(110, '\0'));
  // One byte over the 16384 that are read from a file, so the last byte of its text is lost on
  // import.
  StoredMsg big = arriving(7, "Big", plainText(16385 - 190));
  StoredMsg onlyMarker = arriving(8, kMarker + " too", "x\r\n\0"s);
  ASSERT_EQ(nearEmpty.bytes().size(), 192u);

  node.put("echo/general/2.MSG", ours.bytes());
  node.put("echo/general/3.MSG", example.bytes());
  node.put("echo/general/4.msg", reply.bytes());
  node.put("echo/general/5.MSG", nearEmpty.bytes());
  node.put("echo/general/6.MSG", marker.bytes());
  node.put("echo/tech/2.MSG", big.bytes());
  node.put("echo/marker/1.MSG", onlyMarker.bytes());
  fs::create_directories(node / "echo/empty");
  // Taken before the run, which removes files from the directory. Console lines and records are
  // both expected in this order, whatever order the file system gives.
  const auto generalOrder = scanOrder(node / "echo/general");

  struct Imported {
    std::string subject;
    BaseRec rec;
    std::string stored;
  };
  // Keyed by file name. Files of the area that are not in this map (2.MSG, 5.MSG, 6.MSG) must
  // leave neither a scan line nor a record.
  std::map<std::string, Imported> general;
  {
    BaseRec r = recordOf(example);
    // The low byte of the message's attribute word 0xFEFF. The Private bit in it does not change
    // the record's status, which stays 0x04.
    r.attributeFlags = 0xFF;
    general["3.MSG"] = {"Swap meet", r, kExampleStored};
  }
  {
    BaseRec r = recordOf(reply);
    r.toName = "Board Op";
    general["4.msg"] = {"Re: Swap meet", r, "AREA:GENERAL\rShort reply\r\0"s};
  }

  TimedRun t = run(node, kArgs);
  EXPECT_EQ(t.result.status, 0);

  auto actual = node.records(1);
  // Must stop the test on a mismatch, because place() below indexes actual by the number of
  // records built so far.
  ASSERT_EQ(actual.size(), 2u);
  std::vector<std::string> records;
  std::string base;
  // Appends one expected message to the base text and builds its record. Text positions count from
  // 1 and must be taken before the text is appended: if the 44-byte example comes first, it starts
  // at 1 and the reply at 45.
  auto place = [&](BaseRec rec, const std::string& stored) {
    rec.textStart = static_cast<long>(base.size()) + 1;
    rec.textLength = static_cast<int>(stored.size());
    base += stored;
    records.push_back(expectedRecord(rec, actual[records.size()], t));
  };
  ScanLines generalScan;
  for (const auto& name : generalOrder) {
    auto it = general.find(name);
    if (it == general.end()) continue;
    generalScan.add(name + ": " + it->second.subject);
    place(it->second.rec, it->second.stored);
  }

  std::vector<std::string> console = {" ",
                                      " ",
                                      testing_support::bannerLine,
                                      " ",
                                      "Message Base Directory is base/",
                                      "Areas.BBS file is areas.bbs",
                                      "Handling 5 Echo Areas.",
                                      "Importing Echo Mail to Board #1 (GENERAL)",
                                      "KOMB Message Base is empty."};
  console.insert(console.end(), generalScan.lines.begin(), generalScan.lines.end());
  // "Scanning..." is written without a line end. In MARKER no message follows it, so the heading
  // of the next area lands on the same line, and the count line is left out too. A directory that
  // is empty and one this test never creates give the same message.
  std::vector<std::string> rest = {" ",
                                   "2 message(s) imported.",
                                   "Importing Echo Mail to Board #3 (TECH)",
                                   "KOMB Message Base is empty.",
                                   "Scanning...2.MSG: Big",
                                   " ",
                                   "1 message(s) imported.",
                                   "Importing Echo Mail to Board #2 (MARKER)",
                                   "KOMB Message Base is empty.",
                                   "Scanning...Importing Echo Mail to Board #4 (EMPTY)",
                                   "No Messages in Area's directory",
                                   "Importing Echo Mail to Board #5 (NONE)",
                                   "No Messages in Area's directory",
                                   "Run Time: 0 mins 0 secs"};
  console.insert(console.end(), rest.begin(), rest.end());
  std::vector<std::string> got = t.result.lines;
  ASSERT_FALSE(got.empty());
  // The duration varies from run to run, so it is checked by pattern and then replaced by a fixed
  // text to let the whole console be compared at once.
  EXPECT_TRUE(std::regex_match(got.back(), runTimeLine())) << got.back();
  got.back() = "Run Time: 0 mins 0 secs";
  EXPECT_EQ(got, console);
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Imported 2 message(s) to GENERAL.",
                                                  "Message echo\\tech\\2.MSG was too long to import completely",
                                                  "Imported 1 message(s) to TECH."}));

  EXPECT_EQ(listDir(node / "echo/general"), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(readFile(node / "echo/general/2.MSG"), ours.bytes());
  // The message that was cut survives complete under the .BAK name, while the base holds only the
  // part that fitted.
  EXPECT_EQ(listDir(node / "echo/tech"), std::vector<std::string>{"2.BAK"});
  EXPECT_EQ(readFile(node / "echo/tech/2.BAK"), big.bytes());
  EXPECT_EQ(listDir(node / "echo/marker"), std::vector<std::string>{});
  EXPECT_EQ(node.baseText(1), base);
  EXPECT_EQ(actual, records);
  EXPECT_EQ(node.records(2), std::vector<std::string>{});
  EXPECT_EQ(node.records(3).size(), 1u);
  // The first 16194 of the 16195 text bytes. This relies on a shorter plainText being the
  // beginning of a longer one.
  EXPECT_EQ(node.baseText(3), plainText(16384 - 190));
}

// Each size on its own side of the limits, Local mail beside arriving mail,
// and the marker message; with and without -D.
TEST(ImportEchomailRun, FileSizesLocalMailAndMarker) {
  // What becomes of the file, not whether it was imported: "left" covers Local mail that is passed
  // over as well as mail imported under -D. "cut" means renamed to .BAK. Import is therefore
  // worked out separately in isImported.
  enum Fate { deleted, left, imported, cut };
  struct Case {
    std::string name;
    std::size_t size;
    int attribute;
    bool marker;
    Fate fate;        // without -D
    Fate fateNoKill;  // with -D
  };
  // The two fates differ only for arriving mail of 193 to 16384 bytes, which -D leaves in place.
  // Files too short, markers and the renaming of files that are too long are not affected by it.
  // Local mail is kept from 190 bytes on, a complete header; L189 is deleted in spite of its
  // attribute.
  const std::vector<Case> cases = {
      {"189.MSG", 189, 0, false, deleted, deleted},       {"190.MSG", 190, 0, false, deleted, deleted},
      {"191.MSG", 191, 0, false, deleted, deleted},       {"192.MSG", 192, 0, false, deleted, deleted},
      {"193.MSG", 193, 0, false, imported, left},         {"16384.MSG", 16384, 0, false, imported, left},
      {"16385.MSG", 16385, 0, false, cut, cut},           {"40000.MSG", 40000, 0, false, cut, cut},
      {"L189.MSG", 189, kLocal, false, deleted, deleted}, {"L190.MSG", 190, kLocal, false, left, left},
      {"L192.MSG", 192, kLocal, false, left, left},       {"L193.MSG", 193, kLocal | 0x0009, false, left, left},
      {"L16385.MSG", 16385, kLocal, false, left, left},   {"H300.MSG", 300, 0, true, deleted, deleted},
      {"HL300.MSG", 300, kLocal, true, deleted, deleted}, {"H16385.MSG", 16385, 0, true, deleted, deleted},
  };
  for (bool noKill : {false, true}) {
    SCOPED_TRACE(noKill ? "with -D" : "without -D");
    Node node;
    node.areas({"4 echo/talk TALK"});
    std::map<std::string, StoredMsg> msgs;
    std::map<int, std::string> nameOfNode;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      // Gives each message an origin node of its own, i + 1, by which its record is recognised
      // later through nameOfNode.
      StoredMsg m = arriving(static_cast<int>(i + 1), c.marker ? kMarker : c.name, "");
      m.attribute = c.attribute;
      if (c.size > 190) m.text = plainText(c.size - 190);
      // The cut to c.size matters for the 189-byte files, which must end one byte short of a full
      // header; the others already have their size from the text.
      node.put("echo/talk/" + c.name, m.bytes().substr(0, c.size));
      msgs[c.name] = m;
      nameOfNode[m.origNode] = c.name;
    }
    const auto order = scanOrder(node / "echo/talk");
    std::vector<std::string> args = kArgs;
    if (noKill) args.push_back("-D");
    TimedRun t = run(node, args);
    EXPECT_EQ(t.result.status, 0);

    // The name must be one from the table, since the search result is used without a test for not
    // found. That holds here because the directory is filled from the table alone.
    auto caseOf = [&](const std::string& name) -> const Case& {
      return *std::find_if(cases.begin(), cases.end(), [&](const Case& x) { return x.name == name; });
    };
    auto fateOf = [&](const Case& c) { return noKill ? c.fateNoKill : c.fate; };
    // There is no upper limit: files over 16384 bytes are imported as well, only shortened. In
    // both passes four messages qualify: 193, 16384, 16385 and 40000.
    auto isImported = [&](const Case& c) { return !c.marker && !(c.attribute & kLocal) && c.size > 192; };
    ScanLines scan;
    std::vector<std::string> log = {""};
    int count = 0;
    for (const auto& name : order) {
      const Case& c = caseOf(name);
      // The too-long line comes before the marker and Local tests.
      if (c.size > 16384) log.push_back("Message echo/talk/" + name + " was too long to import completely");
      if (!isImported(c)) continue;
      ++count;
      scan.add(name + ": " + name);
    }
    log.push_back("Imported " + std::to_string(count) + " message(s) to TALK.");
    std::vector<std::string> phase = {"Importing Echo Mail to Board #4 (TALK)", "KOMB Message Base is empty."};
    phase.insert(phase.end(), scan.lines.begin(), scan.lines.end());
    phase.push_back(" ");
    phase.push_back(std::to_string(count) + " message(s) imported.");
    EXPECT_EQ(phaseLines(t.result), phase);
    EXPECT_EQ(node.log(), log);

    // Each file must be found under exactly the name its fate calls for: the .MSG name only if
    // left, the .BAK name only if cut, neither if deleted or imported.
    for (const Case& c : cases) {
      fs::path msg = node / ("echo/talk/" + c.name);
      fs::path bak = node / ("echo/talk/" + c.name.substr(0, c.name.size() - 3) + "BAK");
      Fate f = fateOf(c);
      EXPECT_EQ(fs::exists(msg), f == left) << c.name;
      EXPECT_EQ(fs::exists(bak), f == cut) << c.name;
      if (f == left) {
        EXPECT_EQ(readFile(msg), msgs[c.name].bytes().substr(0, c.size)) << c.name;
      }
    }

    // Walks the records in stored order without assuming which message comes first; bytes 164 and
    // 165 hold the origin node that names it. The texts must lie back to back in the base.
    auto records = node.records(4);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    std::string base = node.baseText(4);
    std::size_t at = 0;
    for (const auto& rec : records) {
      const std::string& name = nameOfNode.at(le16(rec, 164));
      const Case& c = caseOf(name);
      // The part of the text expected in the base: 3 bytes for 193.MSG, and 16384 - 190 = 16194
      // for 40000.MSG.
      std::string text = msgs[name].text.substr(0, std::min<std::size_t>(c.size, 16384) - 190);
      BaseRec want = recordOf(msgs[name]);
      want.textStart = static_cast<long>(at) + 1;
      want.textLength = static_cast<int>(text.size());
      EXPECT_EQ(rec, expectedRecord(want, rec, t)) << name;
      EXPECT_EQ(base.substr(at, text.size()), text) << name;
      at += text.size();
    }
    // Nothing may follow the last text: 3 + 3 * 16194 = 48585 bytes in all.
    EXPECT_EQ(at, base.size());
  }
}

// A board one short of full takes one message and stops that area only; a
// full board takes none. The next area, on another board, goes on.
TEST(ImportEchomailRun, FullBoardStopsOnlyItsArea) {
  // A board holds 26000 records, so the first pass has room for one message and the second for
  // none.
  for (std::size_t already : {25999u, 26000u}) {
    SCOPED_TRACE(already);
    Node node;
    node.areas({"1 echo/general GENERAL", "2 echo/tech TECH"});
    node.fillBoard(1, already);
    // The three text bytes bring each file to 193 bytes, the smallest size that is imported.
    for (int i = 2; i <= 4; ++i)
      node.put("echo/general/" + std::to_string(i) + ".MSG",
               arriving(i, "General " + std::to_string(i), "Hi\r").bytes());
    node.put("echo/tech/2.MSG", arriving(9, "Tech", "Hi\r").bytes());
    const auto order = scanOrder(node / "echo/general");
    TimedRun t = run(node, kArgs);
    EXPECT_EQ(t.result.status, 3);  // the messages left wait for the sysop

    const std::size_t taken = already < 26000 ? 1 : 0;
    const std::string left = "Board #1 is full; the messages of area GENERAL wait.";
    ScanLines scan;
    // Which message gets the last place depends on the directory order. stoi stops at the dot, so
    // "3.MSG" gives the 3 that its subject ends in.
    for (std::size_t i = 0; i < taken; ++i) scan.add(order[i] + ": General " + std::to_string(std::stoi(order[i])));
    scan.add("KOMB Message Base #1 is full...scan aborted.");
    scan.add(left);
    std::vector<std::string> phase = {"Importing Echo Mail to Board #1 (GENERAL)",
                                      "KOMB Message Base contains " + std::to_string(already) + " messages."};
    phase.insert(phase.end(), scan.lines.begin(), scan.lines.end());
    std::vector<std::string> log = {"", "KOMB Message Base #1 is full", left};
    // With no message taken, the area gets neither the count lines on the console nor an
    // "Imported" entry in the log.
    if (taken) {
      phase.insert(phase.end(), {" ", "1 message(s) imported."});
      log.push_back("Imported 1 message(s) to GENERAL.");
    }
    phase.insert(phase.end(), {"Importing Echo Mail to Board #2 (TECH)", "KOMB Message Base is empty.",
                               "Scanning...2.MSG: Tech", " ", "1 message(s) imported."});
    log.push_back("Imported 1 message(s) to TECH.");
    EXPECT_EQ(phaseLines(t.result), phase);
    EXPECT_EQ(node.log(), log);

    // Full in both passes: 25999 + 1 or 26000 + 0.
    EXPECT_EQ(node.records(1).size(), 26000u);
    EXPECT_EQ(node.records(2).size(), 1u);
    // Everything after the messages taken must still be in the directory, sorted here to match the
    // listing.
    std::vector<std::string> waiting(order.begin() + static_cast<std::ptrdiff_t>(taken), order.end());
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(listDir(node / "echo/general"), waiting);
    EXPECT_EQ(listDir(node / "echo/tech"), std::vector<std::string>{});
  }
}

// The options reach the text rules: the worked example stored under each.
TEST(ImportEchomailRun, TextOptionsOnTheStoredText) {
  const std::string body = "AREA:GENERAL\rLine one\r";
  // -L keeps the ^A MSGID line but still drops SEEN-BY. -Z keeps both, so adding -L to it changes
  // nothing, and the LF after PATH then goes like the others. The stored lengths are 44, 60, 76
  // and 76 bytes.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, kExampleStored},
      {{"-L"}, body + "\x01MSGID: 1:2/3 1\rLine two\r\x01PATH: 2/3\r\n\0"s},
      {{"-Z"}, body + "\x01MSGID: 1:2/3 1\rLine two\rSEEN-BY: 2/3 4/5\r\x01PATH: 2/3\r\0"s},
      {{"-Z", "-L"}, body + "\x01MSGID: 1:2/3 1\rLine two\rSEEN-BY: 2/3 4/5\r\x01PATH: 2/3\r\0"s},
  };
  for (const auto& [options, stored] : cases) {
    std::string label;
    for (const auto& o : options) label += o + " ";
    SCOPED_TRACE("options: " + label);
    Node node;
    node.areas({"1 echo/general GENERAL"});
    node.put("echo/general/2.MSG", arriving(3, "Swap meet", kExampleText).bytes());
    std::vector<std::string> args = kArgs;
    args.insert(args.end(), options.begin(), options.end());
    TimedRun t = run(node, args);
    EXPECT_EQ(t.result.status, 0);
    EXPECT_EQ(node.baseText(1), stored);
    auto records = node.records(1);
    ASSERT_EQ(records.size(), 1u);
    // The record holds the text length at byte 117 and the start at byte 119; the first text on an
    // empty board starts at 1, not 0.
    EXPECT_EQ(le16(records[0], 117), static_cast<int>(stored.size()));
    EXPECT_EQ(le32(records[0], 119), 1);
  }
}
