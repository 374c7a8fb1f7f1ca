// The sysop's commands: their long options, a posted record and text, and
// the lines of a listing.
#include "run/board_command.h"

#include <gtest/gtest.h>

#include "export/export_selection.h"
#include "run/list_board.h"
#include "run/post_message.h"

namespace truvel {
namespace {

using Command = BoardCommandLine::Command;

// An option that takes a value takes the next argument whatever it looks like. So --from gets
// "--to" as its value, and the --to after that is read as an option and gets x.
TEST(RunBoardCommand, LongOptionsStandAnywhereAndTakeTheNextArgumentAsGiven) {
  const BoardCommandLine line = readBoardCommandLine(
      {"--subject", "  two  words --echo", "-#3", "--post", "--from", "--to", "--to", "x", "--request", "-Pbase/"});
  EXPECT_EQ(line.command, Command::post);
  EXPECT_EQ(line.usageError, "");
  EXPECT_EQ(line.values.at("--subject"), "  two  words --echo");
  EXPECT_EQ(line.values.at("--from"), "--to");
  EXPECT_EQ(line.values.at("--to"), "x");
  // The "--echo" inside the subject is part of a value and must not turn up as a switch.
  EXPECT_EQ(line.switches, (std::set<std::string>{"--request"}));
  // Arguments that are not long options are kept in their order, ready for readBoardChoice.
  EXPECT_EQ(line.words, (std::vector<std::string>{"-#3", "-Pbase/"}));
}

// The command is reported even beside an error, and with two commands it is the later one: --list
// --check gives check. Whether an option is known depends on the command, since --from is refused
// with --list, and on case, since --Echo is refused. A lone --help is no error here and names no
// command.
TEST(RunBoardCommand, WhatIsWrongWithTheLongOptions) {
  const struct {
    std::vector<std::string> args;
    Command command;
    const char* error;
  } cases[] = {
      {{"-I", "-E"}, Command::none, ""},
      {{"--help"}, Command::none, ""},
      {{"--list", "-#1"}, Command::list, ""},
      {{"-I", "--check"}, Command::check, ""},
      {{"--post", "--subject"}, Command::post, "--subject needs a value"},
      {{"--list", "--check"}, Command::check, "only one of --check, --list and --post may be given"},
      {{"--list", "--from", "x"}, Command::list, "unknown option --from"},
      {{"--post", "--Echo"}, Command::post, "unknown option --Echo"},
  };
  for (const auto& c : cases) {
    const BoardCommandLine line = readBoardCommandLine(c.args);
    EXPECT_EQ(line.command, c.command) << c.args.front();
    EXPECT_EQ(line.usageError, c.error) << c.args.front();
  }
}

TEST(RunBoardCommand, TheBoardOfTheShortOptions) {
  std::string why;
  const std::optional<BoardChoice> choice = readBoardChoice({"-#212", "-Pbase", "-Aareas.bbs"}, why);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->board, 212);
  // The directory gains its closing slash here, so -Pbase and -Pbase/ name the same base.
  EXPECT_EQ(choice->baseDir, "base/");
  EXPECT_EQ(choice->areasFile, "areas.bbs");
  // The number must be plain digits from 1 to 999, so a sign, blank, fraction or trailing letter
  // is refused and quoted as typed; "-# 1" therefore shows two blanks in its message. A bare -#
  // counts as no board given.
  const struct {
    std::vector<std::string> words;
    const char* why;
  } refused[] = {
      {{}, "no board given (-#N)"},
      {{"-#0"}, "board 0 is not a number from 1 to 999"},
      {{"-#1000"}, "board 1000 is not a number from 1 to 999"},
      {{"-#99999"}, "board 99999 is not a number from 1 to 999"},
      {{"-#1x"}, "board 1x is not a number from 1 to 999"},
      {{"-#1.4"}, "board 1.4 is not a number from 1 to 999"},
      {{"-# 1"}, "board  1 is not a number from 1 to 999"},
      {{"-#+1"}, "board +1 is not a number from 1 to 999"},
      {{"-#"}, "no board given (-#N)"},
      {{"-#1", "-I"}, "unknown option -I"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(readBoardChoice(c.words, why));
    EXPECT_EQ(why, c.why);
  }
}

// CR, LF and CR LF each count as one line end, with the pair taken first: "\n\r\n\r" holds three
// ends and "a\r\r\nb" two. A last line without an end stays without one, but an empty text still
// becomes a single CR LF.
TEST(RunPostMessage, EveryLineEndBecomesCrLf) {
  const struct {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"", "\r\n"},
      {"one", "one"},
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"one\rtwo", "one\r\ntwo"},
      {"\n\r\n\r", "\r\n\r\n\r\n"},
      {"a\r\r\nb", "a\r\n\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(boardLineEnds(c.in), c.out) << c.in;
}

TEST(RunPostMessage, ThePostedRecordWaitsAsABoardUsersMessageWaits) {
  const host::ClockReading now{.year = 2027, .month = 1, .day = 2, .hour = 9, .minute = 5, .second = 7};
  PostFields fields{.from = "Sam Sysop",
                    .to = "Remote Op",
                    .subject = "Hello",
                    .destNet = 250,
                    .destNode = 7,
                    .origNet = 250,
                    .origNode = 11};
  const BaseRecord netmail = postedRecord(fields, now);
  // The name has nine characters, so the tenth shows that the rest of the field is padded with
  // blanks, not zeros.
  EXPECT_EQ(std::string(netmail.fromName.data(), 10), "Sam Sysop ");
  // The packed year keeps two digits: 2027 is stored as 27.
  EXPECT_EQ(netmail.entryDate, (PackedDate{1, 2, 27}));
  EXPECT_EQ(netmail.originTime, (PackedTime{9, 5, 7}));
  EXPECT_EQ(netmail.destNode, 7);
  EXPECT_EQ(netmail.origNode, 11);
  EXPECT_EQ(selectForExport(netmail, false), ExportSelection::inBatch);
  EXPECT_EQ(recordState(netmail), "waiting");
  // The same fields serve again, so the differences below come from these two flags alone.
  fields.echo = fields.request = true;
  const BaseRecord echomail = postedRecord(fields, now);
  // For echomail the second argument decides: the same record goes to its own batch with true and
  // is not waiting with false.
  EXPECT_EQ(selectForExport(echomail, true), ExportSelection::ownBatch);
  EXPECT_EQ(selectForExport(echomail, false), ExportSelection::notWaiting);
  EXPECT_EQ(recordState(echomail), "waiting request");
}

TEST(RunListBoard, OneLineARecordWithItsState) {
  BaseRecord rec;
  // The copies below write neither padding nor an end mark, so the fields must be blank first.
  rec.fromName.fill(' ');
  rec.toName.fill(' ');
  rec.subject.fill(' ');
  std::copy_n("Ann\x01X", 5, rec.fromName.begin());
  std::copy_n("Bob", 3, rec.toName.begin());
  std::copy_n("Re: hi", 6, rec.subject.begin());
  rec.entryDate = {12, 31, 99};
  rec.entryTime = {23, 59, 58};
  // The control byte 0x01 is shown as ^A so that it can't upset the line, the blank padding is
  // dropped, year 99 reads as 1999, and the seconds are left out.
  EXPECT_EQ(listLine(7, rec), "7\t1999-12-31 23:59\tAnn^AX\tBob\tRe: hi\treceived");
  const struct {
    // In status, 0x04 or 0x02 alone reads as received but both together as waiting; 0x20 also
    // gives waiting. Attribute 0x02 turns received into sent, and 0x80 adds "request". Status bit
    // 0x01 outranks the rest: 0x07 contains the waiting pair 0x06 and still reads as killed.
    uint8_t status, attributes;
    const char* state;
  } cases[] = {
      {0x04, 0x00, "received"}, {0x06, 0x00, "waiting"},      {0x20, 0x80, "waiting request"}, {0x02, 0x00, "received"},
      {0x04, 0x02, "sent"},     {0x04, 0x82, "sent request"}, {0x07, 0x03, "killed"},          {0x21, 0x00, "killed"},
  };
  for (const auto& c : cases) {
    rec.statusFlags = c.status;
    rec.attributeFlags = c.attributes;
    // The casts make a failing row print its flags as numbers; a uint8_t would be printed as a
    // character.
    EXPECT_EQ(recordState(rec), c.state) << int(c.status) << " " << int(c.attributes);
  }
}

}  // namespace
}  // namespace truvel
