// Netmail tossing through the built program: what is selected, what each
// file's size does to it, the full board, and the records written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "import/import_fixture.h"

using namespace import_fixture;
using namespace std::string_literals;

namespace {

// Arguments shared by the runs below. The 3 of `-#3` must agree with the board number passed to
// `records`, `baseText` and `fillBoard`, and the two directories reappear word for word in the
// expected console and log lines.
const std::vector<std::string> kArgs = {"-I", "-Pbase/", "-Nnetmail/", "-#3"};

}  // namespace

// One run over a directory holding every kind of file, compared whole:
// console, log, what stays in the directory, and the base byte for byte.
TEST(ImportNetmailRun, WholeRunConsoleLogDirectoryAndBase) {
  // The board starts with one message, so the run has to append. The 9 is "Old text" plus its CR;
  // text positions count from 1, so the first imported text must start at 10.
  Node node;
  BaseRec old;
  old.fromName = "Old";
  old.subject = "Kept";
  addBoardMessage(node / "base", 3, old, "Old text\r");
  old.textStart = 1;
  old.textLength = 9;

  StoredMsg toSysop = netmailForUs(7, "Hi there\r\n\x01MSGID: 2:250/7 1\r\nBye  \r\n");
  toSysop.from = "Ann Writer";
  toSysop.to = "sysop";
  toSysop.subject = "Hello";
  toSysop.cost = 5;
  toSysop.attribute = 0x0081;  // Private, KillSent
  StoredMsg otherNode = netmailForUs(8, "Not ours\r\n");
  otherNode.destNode = 12;
  StoredMsg otherNet = netmailForUs(8, "Not ours either\r\n");
  otherNet.destNet = 251;
  // The pair differs in the case of the area line: with "AREA:" in capitals the message stays in
  // the directory, while "area:" in small letters is imported like any netmail and keeps that line
  // in its text.
  StoredMsg echo = netmailForUs(8, "AREA:TEST\r\nEcho in the wrong place\r\n");
  StoredMsg lowerArea = netmailForUs(3, "area:test\r\nhello\r\n");
  lowerArea.to = "Dana Fox";
  // One byte more than the 16384 text bytes that are kept. With the 190-byte header the file comes
  // to 16575 bytes, which is asserted below so that a change of the fixture can't move the case
  // off its limit.
  StoredMsg tooLong = netmailForUs(9, plainText(16385));
  tooLong.to = " OP ALIAS ";
  StoredMsg headerOnly = netmailForUs(8, "");

  node.put("netmail/12.MSG", toSysop.bytes());
  node.put("netmail/13.MSG", otherNode.bytes());
  node.put("netmail/18.MSG", otherNet.bytes());
  node.put("netmail/14.MSG", echo.bytes());
  node.put("netmail/15.msg", lowerArea.bytes());
  node.put("netmail/16.MSG", tooLong.bytes());
  node.put("netmail/17.MSG", headerOnly.bytes());
  node.put("netmail/README.TXT", "not a message");
  ASSERT_EQ(tooLong.bytes().size(), 16575u);
  ASSERT_EQ(headerOnly.bytes().size(), 190u);
  // Taken before the run, which deletes and renames entries. The expectations follow this order
  // instead of assuming that the directory is read by name.
  const std::vector<std::string> order = scanOrder(node / "netmail");

  // What one imported message should leave behind. The text position in `rec` stays open here,
  // because it depends on which messages the scan meets first; the loop after the run fills it in.
  struct Imported {
    std::string consoleTail, logLine;
    BaseRec rec;
    std::string stored;
    bool cut = false;
  };
  std::map<std::string, Imported> imported;
  {
    BaseRec r = netmailRecordOf(toSysop);
    r.fromName = "Ann Writer";
    r.cost = 5;
    // The attribute word is translated, not copied: 0x0081 is expected to give status 0x0C and
    // attribute flags 0x01, with no 0x80 left over.
    r.statusFlags = 0x0C;
    r.attributeFlags = 0x01;
    // Each CR LF is stored as a bare CR and one NUL closes the text, while the control line and
    // the blanks after "Bye" are kept. The `s` suffix is needed, or the literal would end at its
    // NUL.
    imported["12.MSG"] = {fromLine(250, 7, "Board Op"), fromLine(250, 7, "Board Op"), r,
                          "Hi there\r\x01MSGID: 2:250/7 1\rBye  \r\0"s};
  }
  {
    BaseRec r = netmailRecordOf(lowerArea);
    r.toName = "Dana Fox";
    imported["15.msg"] = {fromLine(250, 3, "Dana Fox"), fromLine(250, 3, "Dana Fox"), r, "area:test\rhello\r\0"s};
  }
  // The stored length is 16385: the 16384 bytes kept plus the closing NUL.
  imported["16.MSG"] = {fromLine(250, 9, "Board Op"), fromLine(250, 9, "Board Op"), netmailRecordOf(tooLong),
                        plainText(16384) + '\0', true};

  TimedRun t = run(node, kArgs);
  EXPECT_EQ(t.result.status, 0);

  ScanLines scan;
  // The log of a run that has something to report opens with an empty line; `NothingToImport`
  // expects not even that one.
  std::vector<std::string> log = {""};
  std::vector<std::string> records = {old.bytes()};
  std::string base = "Old text\r";
  auto actual = node.records(3);
  // This must be an ASSERT, since the loop indexes `actual` by the number of records expected so
  // far: 1 for the first import, after the old record, and up to 3 for the last.
  ASSERT_EQ(actual.size(), 4u);
  // Builds console, log, records and base side by side in scan order. Files that are not in
  // `imported` are passed over and must leave no line anywhere.
  for (const auto& name : order) {
    auto it = imported.find(name);
    if (it == imported.end()) continue;
    Imported& m = it->second;
    scan.add(name + ": " + m.consoleTail);
    // The notice of a cut text is expected in the log alone, ahead of the message's own line; the
    // console expectation has no counterpart.
    if (m.cut) log.push_back("Message netmail/" + name + " was too long to import completely");
    log.push_back(m.logLine);
    // The start is taken before the text is appended. If 12.MSG comes first, it starts at 10 after
    // the 9 old bytes and is 34 bytes long, so the next text starts at 44.
    m.rec.textStart = static_cast<long>(base.size()) + 1;
    m.rec.textLength = static_cast<int>(m.stored.size());
    base += m.stored;
    records.push_back(expectedRecord(m.rec, actual[records.size()], t));
  }
  scan.add("3 message(s) imported.");

  std::vector<std::string> console = {" ",
                                      " ",
                                      testing_support::bannerLine,
                                      " ",
                                      "Message Base Directory is base/",
                                      "Net Directory is netmail/",
                                      "Net Board is #3.",
                                      "Importing Net Mail to board #3...",
                                      "KOMB Message Base contains 1 messages."};
  console.insert(console.end(), scan.lines.begin(), scan.lines.end());
  console.push_back("Run Time: 0 mins 0 secs");
  std::vector<std::string> got = t.result.lines;
  // Guards the calls to `back()` that follow. The last line varies with the time taken, so it is
  // matched by pattern first and then replaced by a fixed one, which lets the whole console be
  // compared in one step.
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::regex_match(got.back(), runTimeLine())) << got.back();
  got.back() = "Run Time: 0 mins 0 secs";
  EXPECT_EQ(got, console);
  EXPECT_EQ(node.log(), log);

  // The uncut imports are gone and the cut one remains in full under .BAK. 17.MSG stays although
  // it is addressed to us, because a bare header with no text is not imported.
  EXPECT_EQ(listDir(node / "netmail"),
            (std::vector<std::string>{"13.MSG", "14.MSG", "16.BAK", "17.MSG", "18.MSG", "README.TXT"}));
  EXPECT_EQ(readFile(node / "netmail/16.BAK"), tooLong.bytes());
  EXPECT_EQ(readFile(node / "netmail/13.MSG"), otherNode.bytes());
  EXPECT_EQ(node.baseText(3), base);
  EXPECT_EQ(actual, records);
}

// Each size on its own side of the limits, also a message that is cut but
// not for us; with and without -D, and -D's files imported again next run.
TEST(ImportNetmailRun, FileSizesAndTheirFates) {
  // One file size with its expected fate. The name has to be unique, as both the expectations and
  // the records are traced back to their case through it.
  struct Case {
    std::string name;
    std::size_t size;
    bool forUs;
    std::size_t kept;  // text bytes stored before the NUL
  };
  // The sizes lie around two limits. 190 bytes are a header alone, so 191 is the smallest import;
  // 190 + 16384 = 16574 is the largest file that fits whole, and 16575 loses one byte.
  const std::vector<Case> cases = {
      {"189.MSG", 189, true, 0},         {"190.MSG", 190, true, 0},         {"191.MSG", 191, true, 1},
      {"16574.MSG", 16574, true, 16384}, {"16575.MSG", 16575, true, 16384}, {"40000.MSG", 40000, true, 16384},
      {"99.MSG", 16575, false, 0},
  };
  for (bool noKill : {false, true}) {
    SCOPED_TRACE(noKill ? "with -D" : "without -D");
    Node node;
    std::map<std::string, StoredMsg> msgs;
    std::map<int, std::string> nameOfNode;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      // Each case gets its own origin node, starting at 1, so that a record in the base can be
      // matched to its file whatever the scan order was.
      StoredMsg m = netmailForUs(static_cast<int>(i + 1), "");
      if (!c.forUs) m.destNode = 12;
      m.subject = c.name;
      if (c.size > 190) m.text = plainText(c.size - 190);
      // The cut matters for 189.MSG, which has to end one byte short of a whole header. The other
      // messages already have their intended size.
      std::string bytes = m.bytes().substr(0, c.size);
      node.put("netmail/" + c.name, bytes);
      msgs[c.name] = m;
      nameOfNode[m.origNode] = c.name;
    }
    const auto order = scanOrder(node / "netmail");
    std::vector<std::string> args = kArgs;
    if (noKill) args.push_back("-D");
    TimedRun t = run(node, args);
    EXPECT_EQ(t.result.status, 0);

    // Being imported and being cut are separate questions: 99.MSG is over the limit but not for
    // us, so it is cut without being imported.
    auto isImported = [](const Case& c) { return c.forUs && c.size > 190; };
    auto isCut = [](const Case& c) { return c.size > 190 + 16384; };
    ScanLines scan;
    std::vector<std::string> log = {""};
    int count = 0;
    for (const auto& name : order) {
      const Case& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& x) { return x.name == name; });
      const int origNode = msgs[name].origNode;
      // Stands before the import check on purpose: the notice is logged even for 99.MSG, which
      // then gets no message line and isn't counted.
      if (isCut(c)) log.push_back("Message netmail/" + name + " was too long to import completely");
      if (!isImported(c)) continue;
      ++count;
      scan.add(name + ": " + fromLine(250, origNode, "Board Op"));
      log.push_back(fromLine(250, origNode, "Board Op"));
    }
    scan.add(std::to_string(count) + " message(s) imported.");
    std::vector<std::string> phase = {"Importing Net Mail to board #3...", "KOMB Message Base is empty."};
    phase.insert(phase.end(), scan.lines.begin(), scan.lines.end());
    EXPECT_EQ(phaseLines(t.result), phase);
    EXPECT_EQ(node.log(), log);

    for (const Case& c : cases) {
      std::string bak = c.name.substr(0, c.name.size() - 3) + "BAK";
      // With -D an uncut import keeps its file, but a cut one still loses its .MSG name because it
      // is renamed. So 191.MSG is gone only without -D, and 16575.MSG is gone in both rounds.
      bool gone = isImported(c) && (isCut(c) || !noKill);
      bool renamed = isImported(c) && isCut(c);
      EXPECT_EQ(fs::exists(node / ("netmail/" + c.name)), !gone) << c.name;
      EXPECT_EQ(fs::exists(node / ("netmail/" + bak)), renamed) << c.name;
    }

    // Records in scan order, each pointing at its own text.
    auto records = node.records(3);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    std::string base = node.baseText(3);
    std::size_t at = 0;
    for (const auto& rec : records) {
      // Offset 164 of a record holds the origin node. `at` throws for a node that no case used, so
      // a garbled record can't pass as one of ours.
      const std::string& name = nameOfNode.at(le16(rec, 164));
      const Case& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& x) { return x.name == name; });
      BaseRec want = netmailRecordOf(msgs[name]);
      // The message in `msgs` still has its full text, so it is shortened here to what the base
      // may hold. For 40000.MSG that is 16384 bytes of 39810, plus the NUL.
      std::string text = msgs[name].text.substr(0, c.kept) + '\0';
      want.textStart = static_cast<long>(at) + 1;
      want.textLength = static_cast<int>(text.size());
      EXPECT_EQ(rec, expectedRecord(want, rec, t)) << name;
      EXPECT_EQ(base.substr(at, text.size()), text) << name;
      at += text.size();
    }
    // The texts must fill the base exactly, with no gap between them and nothing after the last.
    EXPECT_EQ(at, base.size());

    if (noKill) {
      // Kept files come in again; the renamed one does not.
      TimedRun again = run(node, args);
      EXPECT_EQ(again.result.status, 0);
      auto more = node.records(3);
      // Two more, not four: 16575.MSG and 40000.MSG now end in .BAK and are no longer picked up.
      // The second run appends, so its records are those after the first `records.size()`.
      ASSERT_EQ(more.size(), records.size() + 2);
      std::vector<std::string> names;
      for (std::size_t i = records.size(); i < more.size(); ++i) names.push_back(nameOfNode.at(le16(more[i], 164)));
      // Sorted as strings, since the scan order may be either way; "16574.MSG" comes before
      // "191.MSG".
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"16574.MSG", "191.MSG"}));
    }
  }
}

// A cut message whose .BAK name is taken is kept under the next backup
// name, never over the older file; the scan goes on with the next file.
TEST(ImportNetmailRun, TakenBakNameKeepsTheNextBackupName) {
  // 2.MSG is one byte over the text limit and therefore must be renamed, while its first-choice
  // name is already in use. 3.MSG shows that the run continues after the collision.
  Node node;
  StoredMsg big = netmailForUs(2, plainText(16385));
  node.put("netmail/2.MSG", big.bytes());
  node.put("netmail/2.BAK", "older");
  node.put("netmail/3.MSG", netmailForUs(3, "Hi\r").bytes());
  TimedRun t = run(node, kArgs);
  EXPECT_EQ(t.result.status, 0);
  EXPECT_EQ(listDir(node / "netmail"), (std::vector<std::string>{"2.B01", "2.BAK"}));
  EXPECT_EQ(readFile(node / "netmail/2.BAK"), "older");
  // The backup holds the whole message, including the byte that didn't fit into the base.
  EXPECT_EQ(readFile(node / "netmail/2.B01"), big.bytes());
  EXPECT_NE(
      std::find(t.result.lines.begin(), t.result.lines.end(), "Name netmail/2.BAK was taken; kept as netmail/2.B01"),
      t.result.lines.end());
  // Both messages count as imported; the taken name affects only where the original is kept.
  EXPECT_EQ(node.records(3).size(), 2u);
  EXPECT_EQ(t.result.lines.back().substr(0, 10), "Run Time: ");
}

// A board one short of full takes one message; a full one takes none, and
// the files not examined stay.
TEST(ImportNetmailRun, FullBoardStopsTheScan) {
  // A board holds 26000 messages. With three files waiting, either start leaves some behind: two
  // after one import, or all three.
  for (std::size_t already : {25999u, 26000u}) {
    SCOPED_TRACE(already);
    Node node;
    node.fillBoard(3, already);
    for (int i = 2; i <= 4; ++i)
      node.put("netmail/" + std::to_string(i) + ".MSG", netmailForUs(i, "Hello\r\n").bytes());
    const auto order = scanOrder(node / "netmail");
    TimedRun t = run(node, kArgs);
    EXPECT_EQ(t.result.status, 3);  // the messages left wait for the sysop

    ScanLines scan;
    std::vector<std::string> log = {""};
    std::size_t taken = already < 26000 ? 1 : 0;
    const std::string waiting = "Board #3 is full; the messages of the netmail directory wait.";
    for (std::size_t i = 0; i < taken; ++i) {
      // Works because each file is named after its origin node: "3.MSG" reads as 3.
      int origNode = std::stoi(order[i]);
      scan.add(order[i] + ": " + fromLine(250, origNode, "Board Op"));
      log.push_back(fromLine(250, origNode, "Board Op"));
    }
    // The order of these lines is part of the check: the abort, then the notice of waiting
    // messages, then the count, which is printed even when it is 0.
    scan.add("KOMB Message Base is full...scan aborted.");
    scan.add(waiting);
    scan.add(std::to_string(taken) + " message(s) imported.");
    log.push_back("KOMB Message Base #3 is full.");
    log.push_back(waiting);
    std::vector<std::string> phase = {"Importing Net Mail to board #3...",
                                      "KOMB Message Base contains " + std::to_string(already) + " messages."};
    phase.insert(phase.end(), scan.lines.begin(), scan.lines.end());
    EXPECT_EQ(phaseLines(t.result), phase);
    EXPECT_EQ(node.log(), log);

    auto records = node.records(3);
    ASSERT_EQ(records.size(), 26000u);
    // Files after the point where the scan stopped must be untouched. They are sorted because the
    // directory listing is compared by name, not in scan order.
    std::vector<std::string> left(order.begin() + static_cast<std::ptrdiff_t>(taken), order.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listDir(node / "netmail"), left);
    if (taken == 1) {
      // The filler messages have no text in the base, so the new one starts at 1 even though its
      // record is the last of 26000. Its length of 7 is "Hello", a CR and the NUL.
      BaseRec want = netmailRecordOf(netmailForUs(std::stoi(order[0]), ""));
      want.textStart = 1;
      want.textLength = 7;
      EXPECT_EQ(records.back(), expectedRecord(want, records.back(), t));
      EXPECT_EQ(node.baseText(3), "Hello\r\0"s);
    }
  }
}

// No directory, and a directory without messages: the summary with 0, and
// the board is not touched.
TEST(ImportNetmailRun, NothingToImport) {
  for (bool makeDir : {false, true}) {
    Node node;
    // Removes the directory for both rounds. In the second, `put` brings it back with a file that
    // is not a message, and the output must be the same as without a directory.
    fs::remove_all(node / "netmail");
    if (makeDir) node.put("netmail/1.TXT", "x");
    TimedRun t = run(node, kArgs);
    EXPECT_EQ(t.result.status, 0);
    EXPECT_EQ(phaseLines(t.result),
              (std::vector<std::string>{"Importing Net Mail to board #3...", "No Messages in NetWork directory",
                                        "0 message(s) imported."}));
    // The board's data file must not even be created empty.
    EXPECT_FALSE(fs::exists(node / "base/MData.003"));
    EXPECT_EQ(node.log(), std::vector<std::string>{});
  }
}

// The header as the base keeps it: names and subjects cut at their first
// NUL (a NUL-first field is blank), the recipient rules for SYSOP and the
// alias, the attribute bits, dates that do not fit a byte, the dates of
// real mail and dates that are none.
TEST(ImportNetmailRun, RecordFieldsFromTheHeader) {
  struct Case {
    std::string label, to;
    std::string wantTo;         // with alias "Op Alias"
    std::string wantToNoAlias;  // with an empty alias
  };
  // A recipient must match SYSOP or the alias as a whole, apart from case and surrounding blanks,
  // so "Sysop Jones" stays as it is. A blank recipient remains blank while there is an alias, but
  // equals an empty alias and then becomes "Board Op". The last entry loses its 35th character.
  const std::vector<Case> recipients = {
      {"upper", "SYSOP", "Board Op", "Board Op"},
      {"lower", "sysop", "Board Op", "Board Op"},
      {"blanks around", "  SySoP  ", "Board Op", "Board Op"},
      {"two words", "Sysop Jones", "Sysop Jones", "Sysop Jones"},
      {"alias other case", "op ALIAS", "Board Op", "op ALIAS"},
      {"NUL junk after", "SYSOP\0junk"s, "Board Op", "Board Op"},
      {"NUL first", "\0Junk Name"s, "", "Board Op"},
      {"only blanks", "     ", "", "Board Op"},
      {"name then junk", "Carl Jensen\0\x7f\x7f"s, "Carl Jensen", "Carl Jensen"},
      {"35 characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh"},
  };
  for (bool alias : {true, false}) {
    SCOPED_TRACE(alias ? "alias Op Alias" : "empty alias");
    Node node(alias ? "Op Alias" : "");
    std::map<int, std::pair<StoredMsg, BaseRec>> byNode;
    // `n` is origin node, map key and file name at once. Each block reads it for its message first
    // and moves it on in `byNode[n++]`, so anything else that needs the number has to come before
    // that line.
    int n = 1;
    for (const Case& c : recipients) {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.to = c.to;
      BaseRec r = netmailRecordOf(m);
      r.toName = alias ? c.wantTo : c.wantToNoAlias;
      byNode[n++] = {m, r};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.from = "\0garbage from memory"s;
      m.subject = "\0Re: garbage"s;
      BaseRec r = netmailRecordOf(m);
      r.fromName = "";
      r.subject = "";
      byNode[n++] = {m, r};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.from = "Sender\0Junk"s;
      m.subject = "Re: short\0tail junk"s;
      BaseRec r = netmailRecordOf(m);
      r.subject = "Re: short";
      byNode[n++] = {m, r};
    }
    {
      // 70 characters, and bytes 135 to 143 filled: only 63 come in.
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.subject = std::string(70, 'S');
      // Byte 135 comes right after the 63rd character of the subject, and the patch leaves no NUL
      // to end the field. A limit one too high would let an "A" into the record.
      m.patches = {{135, "ABCDEFGHI"}};
      BaseRec r = netmailRecordOf(m);
      r.subject = std::string(63, 'S');
      byNode[n++] = {m, r};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.attribute = 0xFFFF;
      // A negative cost must come through as a signed number.
      m.cost = -3;
      BaseRec r = netmailRecordOf(m);
      r.statusFlags = 0x0C;
      r.attributeFlags = 0xFF;
      r.cost = -3;
      byNode[n++] = {m, r};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      // Just bit 0 differs from the message before. The attribute flags are still expected to be
      // 0xFF, so they don't depend on that bit, and the 0x0C status is no longer set here.
      m.attribute = 0xFFFE;
      m.destZone = 5;  // the header's zone is not read
      m.origZone = 6;
      m.origPoint = 7;
      BaseRec r = netmailRecordOf(m);
      r.attributeFlags = 0xFF;
      byNode[n++] = {m, r};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      // A year of four digits. Only the time is set here; the date stays as `netmailRecordOf`
      // gives it.
      m.dateTime = "14 Mar 1989 23:59:58";
      BaseRec r = netmailRecordOf(m);
      r.originTime[0] = 23;
      r.originTime[1] = 59;
      r.originTime[2] = 58;
      byNode[n++] = {m, r};
    }
    // Real mail's dates: the years since 1900 of old tools and ISO dates.
    struct Dated {
      const char* field;
      uint8_t date[3], time[3];
    };
    // Dates are month, day, year. A year written as 100 is stored as 100, while an ISO year keeps
    // its last two digits: 2012 gives 12 and 2000 gives 0. Missing seconds become 0, and the "Z"
    // or "-05" after the time doesn't shift the hour.
    const Dated dated[] = {
        {"19 Apr 100  19:51:02", {4, 19, 100}, {19, 51, 2}}, {"Mon 01 Jan 101 00:00", {1, 1, 101}, {0, 0, 0}},
        {"2012-04-19 19:51:02", {4, 19, 12}, {19, 51, 2}},   {"2000-02-29T23:59Z", {2, 29, 0}, {23, 59, 0}},
        {"1999-12-31 23:59-05", {12, 31, 99}, {23, 59, 0}},
    };
    for (const Dated& d : dated) {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.dateTime = d.field;
      BaseRec r = netmailRecordOf(m);
      std::copy_n(d.date, 3, r.originDate);
      std::copy_n(d.time, 3, r.originTime);
      byNode[n++] = {m, r};
    }
    // Dates that are none: day 300, an ISO date of month 13, a year of 200,
    // an hour of 25; the message bears the time it was tossed.
    std::set<int> datedOnEntry;
    for (const char* noDate :
         {"300 Mar -5  09:05:30", "2012-13-19 19:51:02", "19 Apr 200  19:51:02", "14 Mar 89  25:05:30"}) {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      m.dateTime = noDate;
      // Remembers which records can't be compared with a date from the header; `expectedRecord` is
      // told so through its last argument.
      datedOnEntry.insert(n);
      byNode[n++] = {m, netmailRecordOf(m)};
    }
    {
      StoredMsg m = netmailForUs(n, "Text\r\n");
      // A weekday in front, a two-digit year and no seconds, which are stored as 0.
      m.dateTime = "Tue 07 Feb 95 18:30";
      BaseRec r = netmailRecordOf(m);
      r.originDate[0] = 2;
      r.originDate[1] = 7;
      r.originDate[2] = 95;
      r.originTime[0] = 18;
      r.originTime[1] = 30;
      r.originTime[2] = 0;
      byNode[n++] = {m, r};
    }
    for (auto& [origNode, mr] : byNode) node.put("netmail/" + std::to_string(origNode) + ".MSG", mr.first.bytes());
    TimedRun t = run(node, kArgs);
    EXPECT_EQ(t.result.status, 0);

    auto records = node.records(3);
    ASSERT_EQ(records.size(), byNode.size());
    std::set<int> seen;
    long start = 1;
    for (const auto& rec : records) {
      int origNode = le16(rec, 164);
      // Has to stop the test here: `byNode[origNode]` below would silently add an empty entry for
      // an unknown node and upset the size comparison after the loop.
      ASSERT_TRUE(byNode.count(origNode)) << origNode;
      seen.insert(origNode);
      BaseRec want = byNode[origNode].second;
      want.textStart = start;
      // "Text", a CR and the NUL make 6 bytes for every message, so the starts run 1, 7, 13 and so
      // on, whichever message comes first.
      want.textLength = 6;
      start += 6;
      // The recipient cases were added first and hold nodes 1 to 10, so node 1 is `recipients[0]`;
      // later messages have no label and are shown by number.
      std::string label = origNode <= static_cast<int>(recipients.size())
                              ? recipients[static_cast<std::size_t>(origNode - 1)].label
                              : "message " + std::to_string(origNode);
      EXPECT_EQ(rec, expectedRecord(want, rec, t, datedOnEntry.count(origNode) > 0)) << label;
    }
    // There are as many records as messages, so finding as many different nodes proves that none
    // came in twice and none is missing.
    EXPECT_EQ(seen.size(), byNode.size());
    // All the texts are alike, so the expected base can be built without knowing the scan order.
    EXPECT_EQ(node.baseText(3), [&] {
      std::string all;
      for (std::size_t i = 0; i < byNode.size(); ++i) all += "Text\r\0"s;
      return all;
    }());
    // The console and log show the recipient as stored, without its blanks.
    const auto log = node.log();
    // Each line is searched for on its own, because the map runs by node and the log by scan
    // order.
    for (const auto& [origNode, mr] : byNode) {
      std::string line = fromLine(250, origNode, mr.second.toName);
      EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
  }
}

// A negative origin shows without its minus sign.
TEST(ImportNetmailRun, NegativeOriginShownWithoutSign) {
  Node node;
  // Node and net are both negative, so a sign left on either side of the slash would show. The
  // file name carries no sign and plays no part in it.
  StoredMsg m = netmailForUs(-7, "Hi\r\n");
  m.origNet = -250;
  node.put("netmail/2.MSG", m.bytes());
  TimedRun t = run(node, kArgs);
  EXPECT_EQ(phaseLines(t.result),
            (std::vector<std::string>{"Importing Net Mail to board #3...", "KOMB Message Base is empty.",
                                      "Scanning...2.MSG: Message from 250/7 to: Board Op", "1 message(s) imported."}));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", "Message from 250/7 to: Board Op"}));
}
