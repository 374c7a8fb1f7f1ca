/*
 * Prints a board's records as tab-separated console lines. The command words are checked first,
 * then the index's kind is tested before it is opened, and all records are read before the first
 * line is written, so a failure thrown while reading leaves no partial listing. The two text
 * builders work from the record alone.
 */
#include "run/list_board.h"

#include "export/export_selection.h"
#include "formats/dates.h"
#include "host/file.h"
#include "host/file_system.h"
#include "host/path_access.h"
#include "run/board_command.h"
#include "run/exit_statuses.h"
#include "run/run_context.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// Takes the array's whole length, so no closing zero is needed. Caret form keeps a tab inside a
// name from adding a column.
template <std::size_t N>
std::string field(const std::array<char, N>& text) {
  return caretForm(trimTrailingBlanks(std::string_view(text.data(), text.size())));
}

}  // namespace

std::string recordState(const BaseRecord& rec) {
  std::string state;
  // The first match wins: a record both killed and sent reads "killed".
  if (testBit(rec.statusFlags, flagKilled))
    state = "killed";
  else if (netmailWaiting(rec) || echomailWaiting(rec))
    state = "waiting";
  else if (testBit(rec.attributeFlags, recordAttr::sent))
    state = "sent";
  else
    state = "received";
  if (testBit(rec.attributeFlags, recordAttr::fileRequest)) state += " request";
  return state;
}

std::string listLine(int number, const BaseRecord& rec) {
  const std::string when = digits(fullYear(rec.entryDate.year)) + "-" + twoDigits(rec.entryDate.month) + "-" +
                           twoDigits(rec.entryDate.day) + " " + twoDigits(rec.entryTime.hour) + ":" +
                           twoDigits(rec.entryTime.minute);
  return digits(number) + "\t" + when + "\t" + field(rec.fromName) + "\t" + field(rec.toName) + "\t" +
         field(rec.subject) + "\t" + recordState(rec);
}

int listBoard(RunHost& host, const std::vector<std::string>& words) {
  std::string why;
  const std::optional<BoardChoice> choice = readBoardChoice(words, why);
  if (!choice) return boardUsageError(host, why);
  if (!choice->areasFile.empty()) return boardUsageError(host, "--list takes no areas file");
  const std::string name = indexFileName(choice->baseDir, choice->board);
  // Only host calls use the resolved name; messages show the unresolved one.
  const std::string hostName = host.fs.resolve(name);
  // A FIFO or device there would hold the read up, or never end it.
  const host::PathAccess kind = host::pathAccess(hostName);
  // A missing index passes here so that the open below reports it in its own words.
  if (kind.kind != host::PathAccess::Kind::regularFile && kind.kind != host::PathAccess::Kind::missing) {
    host.console.writeLine(name + " is not a regular file.");
    return exitFatal;
  }
  host::File index;
  const FileResult opened = index.open(hostName, host::OpenMode::read);
  if (!opened.done()) {
    host.console.writeLine(name + (opened.missing() ? " does not exist." : ": " + host::errorText(opened.err)));
    return exitFatal;
  }
  const std::vector<BaseRecord> records = readBoardRecords(index);
  // Numbers start at 1, so records[0] is listed as 1; an empty board prints nothing and still
  // returns exitNormal.
  for (std::size_t i = 0; i < records.size(); ++i)
    host.console.writeLine(listLine(static_cast<int>(i) + 1, records[i]));
  return exitNormal;
}

}  // namespace truvel
