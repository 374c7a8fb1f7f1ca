#include "run/post_message.h"

#include <optional>

#include "formats/areas_file.h"
#include "host/console.h"
#include "host/file_system.h"
#include "report/board_lock_held.h"
#include "report/failure_codes.h"
#include "run/board_command.h"
#include "run/exit_statuses.h"
#include "run/parameter_file.h"
#include "run/run_context.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// A net or node number: a whole number that fits 16 bits, and nothing else.
std::optional<int16_t> addressNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return std::nullopt;
  return roundedInt16(numericValue(text));
}

// What the command line asks for, or the usage error that stops it.
struct PostRequest {
  BoardChoice board;
  PostFields fields;
};

std::optional<PostRequest> readRequest(const BoardCommandLine& line, std::string& why) {
  std::optional<BoardChoice> board = readBoardChoice(line.words, why);
  if (!board) return std::nullopt;
  PostRequest request{*board, {}};
  PostFields& f = request.fields;
  struct Field {
    const char* option;
    std::string* value;
    std::size_t width;
  };
  for (const Field& field : {Field{"--from", &f.from, record::fromNameWidth}, Field{"--to", &f.to, record::toNameWidth},
                             Field{"--subject", &f.subject, record::subjectWidth}}) {
    auto given = line.values.find(field.option);
    if (given == line.values.end()) {
      why = std::string(field.option) + " is missing";
      return std::nullopt;
    }
    if (given->second.size() > field.width) {
      why = std::string(field.option) + " is longer than its " + digits(static_cast<long long>(field.width)) +
            " characters";
      return std::nullopt;
    }
    *field.value = given->second;
  }
  f.echo = line.switches.count("--echo") != 0;
  f.request = line.switches.count("--request") != 0;
  const auto net = line.values.find("--net");
  const auto node = line.values.find("--node");
  if (f.echo) {
    if (net != line.values.end() || node != line.values.end()) {
      why = "--net and --node are for netmail, not --echo";
      return std::nullopt;
    }
    if (board->areasFile.empty()) {
      why = "--echo needs the areas file (-AFileName)";
      return std::nullopt;
    }
    return request;
  }
  if (net == line.values.end() || node == line.values.end()) {
    why = "netmail needs --net and --node";
    return std::nullopt;
  }
  const std::optional<int16_t> destNet = addressNumber(net->second);
  const std::optional<int16_t> destNode = addressNumber(node->second);
  if (!destNet || !destNode) {
    why = "--net and --node take numbers from 0 to 32767";
    return std::nullopt;
  }
  f.destNet = *destNet;
  f.destNode = *destNode;
  return request;
}

// Whether the areas file puts an echo area on the board.
bool boardHasArea(RunHost& host, const BoardChoice& board) {
  const AreasFile areas = readAreasFile(host.fs, board.areasFile);
  if (areas.outcome != AreasFile::Outcome::read) return false;
  for (const AreaEntry& area : areas.areas)
    if (area.board == board.board) return true;
  return false;
}

// Writes the message; a board lock held past its bound throws before the
// write that waited for it.
int write(RunHost& host, const BoardChoice& choice, BaseRecord rec, const std::string& text) {
  Board board(host.fs, choice.baseDir, choice.board);
  const std::string index = indexFileName(choice.baseDir, choice.board);
  // Asked before the board's files are opened, which would create them.
  if (host::entryExists(host.fs.resolve(index)) && board.recordCount() >= baseLimit) {
    host.console.writeLine(index + " holds " + digits(baseLimit) +
                           " messages, the most a board holds; nothing posted.");
    return exitLeftForSysop;
  }
  const std::string textFile = textFileName(choice.baseDir, choice.board);
  auto atLimit = [&] {
    host.console.writeLine(textFile + " is at its 2 GiB limit; nothing posted.");
    return exitLeftForSysop;
  };
  if (host::entryExists(host.fs.resolve(textFile)) &&
      board.textEnd() + static_cast<int64_t>(text.size()) >= textPositionLimit)
    return atLimit();
  // The text goes first and reaches the disk before the record that
  // points at it: a cut in between leaves a text no record points at.
  const Board::TextsPlaced placed = board.appendTexts(text, {text.size()});
  if (placed.count == 0) return atLimit();
  board.flushTexts();
  rec.textStart = static_cast<int32_t>(placed.start);
  rec.textLength = static_cast<int16_t>(text.size());
  const RecordBytes bytes = encodeRecord(rec);
  board.appendRecords({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  board.flushRecords();
  const auto number = static_cast<long long>(board.nextRecordsAt() / static_cast<int64_t>(recordSize));
  host.console.writeLine("Posted message " + digits(number) + " to " + index + ".");
  return exitNormal;
}

int post(RunHost& host, const PostRequest& request, const std::string& text) {
  const BoardChoice& choice = request.board;
  if (request.fields.echo && !boardHasArea(host, choice))
    return boardUsageError(host, "board " + digits(choice.board) + " has no echo area in " + choice.areasFile);
  RunSettings node;
  readParameterFile(host, node);
  if (node.ourNet < 0 || node.ourNode < 0) {
    host.console.writeLine(std::string(parameterFileName) + " holds no address of this system; nothing posted.");
    return exitFatal;
  }
  if (!host::isDirectory(choice.baseDir)) {
    host.console.writeLine("Message base directory " + choice.baseDir + " does not exist; nothing posted.");
    return exitFatal;
  }
  PostFields fields = request.fields;
  fields.origNet = node.ourNet;
  fields.origNode = node.ourNode;
  BaseRecord rec = postedRecord(fields, host::readClock());

  try {
    return write(host, choice, rec, text);
  } catch (const BoardLockHeld& held) {
    // Before the text: nothing written. Before the record: its text stays
    // where no record points at it, as a cut there leaves it.
    host.console.writeLine(boardLockHeldText(held, "nothing posted."));
    return exitTryLater;
  }
}

}  // namespace

std::string boardLineEnds(std::string_view text) {
  // An empty text is one empty line: a board whose text file is empty has
  // no text to send its messages with.
  if (text.empty()) return "\r\n";
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // its LF ends the line
    if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

BaseRecord postedRecord(const PostFields& fields, const host::ClockReading& now) {
  BaseRecord rec;
  auto put = [](auto& field, const std::string& text) {
    const std::string fitted = fitToWidth(text, field.size());
    std::copy(fitted.begin(), fitted.end(), field.begin());
  };
  put(rec.fromName, fields.from);
  put(rec.toName, fields.to);
  put(rec.subject, fields.subject);
  rec.entryDate =
      PackedDate{static_cast<uint8_t>(now.month), static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.year % 100)};
  rec.entryTime =
      PackedTime{static_cast<uint8_t>(now.hour), static_cast<uint8_t>(now.minute), static_cast<uint8_t>(now.second)};
  rec.originDate = rec.entryDate;
  rec.originTime = rec.entryTime;
  rec.destNet = fields.destNet;
  rec.destNode = fields.destNode;
  rec.origNet = fields.origNet;
  rec.origNode = fields.origNode;
  rec.statusFlags =
      fields.echo ? setBit(uint8_t{0}, flagEchoPending) : setBit(setBit(uint8_t{0}, flagNetPending), flagNetwork);
  if (fields.request) rec.attributeFlags = setBit(rec.attributeFlags, recordAttr::fileRequest);
  return rec;
}

int postMessage(RunHost& host, const BoardCommandLine& line) {
  std::string why;
  const std::optional<PostRequest> request = readRequest(line, why);
  if (!request) return boardUsageError(host, why);
  // Input beyond the limit can only grow when its line ends are made CR LF.
  const std::string text = boardLineEnds(host::readStandardInput(postedTextLimit + 1));
  if (text.size() > postedTextLimit)
    return boardUsageError(host, "the text is longer than " + digits(static_cast<long long>(postedTextLimit)) +
                                     " bytes with CR LF line ends");
  return post(host, *request, text);
}

}  // namespace truvel
