#include "export/file_request.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "export/export_lines.h"
#include "formats/message_base.h"
#include "formats/request_list.h"
#include "host/file_system.h"
#include "host/run_lock_probe.h"
#include "host/temporary_files.h"
#include "report/failure_codes.h"
#include "report/output.h"
#include "report/report_forms.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// Net and node as eight hex digits, capitals or not, then the extension.
std::string hexName(int16_t net, int16_t node, bool capitals, std::string_view extension) {
  char buf[16];
  // Eight hex digits always fit.
  (void)std::snprintf(buf, sizeof buf, capitals ? "%04X%04X" : "%04x%04x",
                      static_cast<unsigned>(static_cast<uint16_t>(net)),
                      static_cast<unsigned>(static_cast<uint16_t>(node)));
  return buf + std::string(extension);
}

// Our own busy flags say so in their first line, which no mailer writes (a
// mailer leaves its flag empty or puts its pid in it), then name the board
// directory whose run lock their maker held. Only a run holding that lock
// makes them, so one that a run holding it finds is a dead run's, whatever
// became of its pid; the pid is there for the sysop's eyes only.
constexpr std::string_view flagMark = "truvel busy flag\nboard ";

std::string ownFlagText() {
  return std::string(flagMark) + host::currentDirectory() + "\n" + "pid " + std::to_string(host::processId()) + "\n";
}

// Earlier builds wrote "truvel <pid>" and nothing else.
bool earlierOwnFlag(std::string_view text) {
  constexpr std::string_view start = "truvel ";
  if (text.substr(0, start.size()) != start || text.size() < start.size() + 2 || text.back() != '\n') return false;
  const std::string_view pid = text.substr(start.size(), text.size() - start.size() - 1);
  for (char c : pid)
    if (c < '0' || c > '9') return false;
  return true;
}

// The run lock's name in a board directory, as the run takes it.
constexpr const char* runLockFile = "truvel.lock";

// A name in the outbound: a dead run's flag of ours, someone else's (or a
// live run's of another board), something that is not a regular file (a
// link, a FIFO) and never opened for more than a look, or a flag of ours
// whose board's run lock cannot be looked at (told to the sysop).
enum class FlagLook { absent, deadRun, other, notRegular, lockUnknown };

struct FlagSeen {
  FlagLook look = FlagLook::absent;
  std::string note;  // for lockUnknown: what stopped the look
};

// A flag of ours naming another board directory is a dead run's when no
// live run holds that board's run lock, or the board is gone.
FlagSeen ownFlagOf(std::string_view board) {
  if (host::sameDirectory(board, host::currentDirectory())) return {FlagLook::deadRun, {}};
  std::string reason;
  const std::string lock = host::joinPath(std::string(board), runLockFile);
  switch (host::probeRunLock(lock, reason)) {
    case host::RunLockState::free:
    case host::RunLockState::absent:
      return {FlagLook::deadRun, {}};
    case host::RunLockState::held:
      return {FlagLook::other, {}};
    case host::RunLockState::cannotOpen:
      break;
  }
  return {FlagLook::lockUnknown, lock + " cannot be opened (" + reason + ")"};
}

FlagSeen lookAtFlag(const host::DirectoryHandle& outbound, const std::string& name) {
  try {
    host::File flag;
    switch (flag.openListed(outbound, name)) {
      case host::File::Listed::gone:
        return {FlagLook::absent, {}};
      case host::File::Listed::notRegular:
        return {FlagLook::notRegular, {}};
      case host::File::Listed::opened:
        break;
    }
    char text[1024];
    const std::string_view content(text, flag.readSomeAt(0, text, sizeof text));
    if (earlierOwnFlag(content)) return {FlagLook::deadRun, {}};
    if (content.substr(0, flagMark.size()) != flagMark) return {FlagLook::other, {}};
    const std::string_view rest = content.substr(flagMark.size());
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return {FlagLook::other, {}};
    return ownFlagOf(rest.substr(0, end));
  } catch (const Failure&) {
    return {FlagLook::other, {}};  // one we may not read is the mailer's
  }
}

// The line for a flag of ours whose board's run lock cannot be looked at:
// the node stays busy until the sysop sees to it.
void sayLockUnknown(const std::string& outboundDir, const std::string& name, const FlagSeen& seen, Output& out) {
  out.notice(outboundDir + name + " is a busy flag of another board, whose " + seen.note +
             "; the node is taken as busy.");
}

// What a flag found under `name` leaves for the node, once settled: a dead
// run's is removed (absent then), one of ours whose board cannot be looked
// at is told and counts as another's (other).
FlagLook settleFlag(const host::DirectoryHandle& outbound, const std::string& outboundDir, const std::string& name,
                    Output& out) {
  const FlagSeen seen = lookAtFlag(outbound, name);
  switch (seen.look) {
    case FlagLook::deadRun:
      (void)outbound.remove(name);
      return FlagLook::absent;
    case FlagLook::lockUnknown:
      sayLockUnknown(outboundDir, name, seen, out);
      return FlagLook::other;
    case FlagLook::absent:
    case FlagLook::other:
    case FlagLook::notRegular:
      break;
  }
  return seen.look;
}

// Where no unnamed file can be made, the flag is written under this name
// first; only a run holding the run lock uses it, so one left over by a
// killed run is simply taken away and made again.
constexpr const char* spareFlagName = ".truvel-busy-flag.tmp";

// Makes the flag `target` with `text`, written whole and on the disk before
// it gets its name, so that it never appears without the mark that tells
// it is ours; never replaces an entry (58 when the name is taken). `flag`
// stays open on the file made.
FileResult publishFlag(const std::string& dir, const std::string& target, const std::string& text, host::FileSystem& fs,
                       host::File& flag) {
  auto write = [&](FileResult made) {
    if (!made.done()) raiseFailure(code::fileNotOpen, {"write", target}, made.err);
    flag.writeAt(0, text.data(), text.size());
    flag.flush();
  };
  if (std::optional<FileResult> made = flag.openUnnamed(dir)) {
    write(*made);
    if (std::optional<FileResult> linked = fs.publish(flag, target)) return *linked;
  }
  // A leftover is taken away first, so that nothing found under the name
  // (a link, a FIFO) is ever opened.
  const std::string spare = host::joinPath(dir, spareFlagName);
  (void)fs.remove(spare);
  write(flag.open(spare, host::OpenMode::createExclusive));
  FileResult linked = fs.publish(spare, target);
  if (!linked.done()) (void)fs.remove(spare);
  return linked;
}

}  // namespace

bool sendsRequestLines(const BaseRecord& rec, const std::string& outboundDir) {
  return testBit(rec.attributeFlags, recordAttr::fileRequest) && !outboundDir.empty() &&
         !requestLines(std::string_view(rec.subject.data(), rec.subject.size())).empty();
}

std::string requestListName(int16_t destNet, int16_t destNode) { return hexName(destNet, destNode, true, ".REQ"); }

std::string busyFlagName(int16_t destNet, int16_t destNode) { return hexName(destNet, destNode, false, ".bsy"); }

bool nodeBusy(const std::string& outboundDir, int16_t destNet, int16_t destNode, Output& out) {
  host::DirectoryHandle outbound;
  const std::string dir = host::toHostPath(outboundDir);
  if (!outbound.open(dir).done()) return false;  // open() stops the run
  for (const std::string& name : host::spellingsIn(dir, busyFlagName(destNet, destNode)))
    if (settleFlag(outbound, outboundDir, name, out) == FlagLook::other) return true;
  return false;
}

FileRequest::~FileRequest() { end(); }

void FileRequest::end() {
  list_.close();
  if (!flag_.isOpen()) return;
  // Only the flag we made: never one another program put there since.
  if (flag_.isNamed(flagPath_)) {
    std::string dir, name;
    host::splitPath(flagPath_, dir, name);
    try {
      (void)outbound_.remove(name);
    } catch (const Failure&) {
      // A flag that cannot be removed is recognised as ours by the next run.
    }
  }
  flag_.close();
}

std::optional<FileRequest::Flag> FileRequest::flagFound(const std::string& outboundDir, const std::string& name,
                                                        std::string& leftAlone, Output& out) {
  switch (settleFlag(outbound_, outboundDir, name, out)) {
    case FlagLook::other:
      return Flag::busy;
    case FlagLook::notRegular:
      leftAlone = name;
      return Flag::notRegular;
    case FlagLook::absent:
    case FlagLook::deadRun:
    case FlagLook::lockUnknown:
      break;
  }
  return std::nullopt;
}

FileRequest::Flag FileRequest::takeFlag(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs,
                                        std::string& leftAlone, Output& out) {
  const std::string dir = host::toHostPath(outboundDir);
  const std::string lower = busyFlagName(rec.destNet, rec.destNode);
  // A mailer may spell the flag in any case; ours is spelled as binkd's.
  for (const std::string& name : host::spellingsIn(dir, lower))
    if (auto found = flagFound(outboundDir, name, leftAlone, out)) return *found;
  const std::string text = ownFlagText();
  const std::string target = host::joinPath(dir, lower);
  for (int attempt = 0; attempt < 3; ++attempt) {
    host::File flag;
    FileResult linked = publishFlag(dir, target, text, fs, flag);
    if (linked.done()) {
      flag_ = std::move(flag);
      flagPath_ = target;
      return Flag::taken;
    }
    if (!linked.taken()) raiseFailure(failureCodeFor(linked), {"name", target}, linked.err);
    // Taken: the mailer's, or a dead run's of ours, which goes; or gone meanwhile.
    if (auto found = flagFound(outboundDir, lower, leftAlone, out)) return *found;
  }
  return Flag::busy;
}

FileRequest::Opened FileRequest::open(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs,
                                      Output& out) {
  return inReportForm(ReportForm::hashLine, [&] {
    lines_ = requestLines(std::string_view(rec.subject.data(), rec.subject.size()));
    if (outboundDir.empty() || lines_.empty()) return Opened::none;
    const std::string bare = requestListName(rec.destNet, rec.destNode);
    out.say("Writing/Appending " + outboundDir + bare);
    out.log("Request: " + bare + " for ");
    std::string leftAlone;
    switch (takeNode(outboundDir, rec, fs, leftAlone, out)) {
      case Opened::busy:
        if (!leftAlone.empty()) sayLeftAlone(outboundDir, leftAlone, out);
        return Opened::busy;
      case Opened::none:
      case Opened::open:
        break;
    }
    // The list by the name it has in the outbound, in whatever case; a link
    // is never followed, so nothing outside the outbound is written.
    host::File::Listed opened;
    try {
      opened = list_.openListed(outbound_, listName_, host::OpenMode::append);
    } catch (const Failure& failure) {
      if (!isPassedOver(failure.code)) throw;
      opened = host::File::Listed::gone;
    }
    switch (opened) {
      case host::File::Listed::opened:
        return Opened::open;
      case host::File::Listed::notRegular:
        sayLeftAlone(outboundDir, listName_, out);
        end();
        return Opened::busy;
      case host::File::Listed::gone:
        break;
    }
    raiseFailure(code::fileNotOpen, {"open", outboundDir + listName_}, ENOENT);
  });
}

FileRequest::Opened FileRequest::takeNode(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs,
                                          std::string& leftAlone, Output& out) {
  // A list that cannot be opened stops the run here, before the stored
  // message is written; so does an outbound that cannot be opened.
  if (const FileResult opened = outbound_.open(host::toHostPath(outboundDir)); !opened.done())
    raiseFailure(code::fileNotOpen, {"open", outbound_.path()}, opened.err);
  // The flag first: while it is there the mailer leaves the node's list alone.
  switch (takeFlag(outboundDir, rec, fs, leftAlone, out)) {
    case Flag::busy:
      return Opened::busy;
    case Flag::notRegular:
      end();
      return Opened::busy;
    case Flag::taken:
      break;
  }
  // Its name stable before the list is touched: after a power cut the flag
  // still keeps the mailer off whatever reached the list.
  outbound_.flush();
  std::string dir;
  host::splitPath(fs.resolve(outboundDir + requestListName(rec.destNet, rec.destNode)), dir, listName_);
  return Opened::open;
}

FileRequest::Opened FileRequest::holdNode(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs,
                                          Output& out) {
  return inReportForm(ReportForm::hashLine, [&] {
    std::string leftAlone;
    return takeNode(outboundDir, rec, fs, leftAlone, out);
  });
}

bool FileRequest::linesThere(int64_t before, std::string_view lines) {
  return inReportForm(ReportForm::hashLine, [&] {
    host::File list;
    if (list.openListed(outbound_, listName_) != host::File::Listed::opened || list.lengthAtOpen() <= before)
      return false;
    const std::string tail =
        list.readSome(before, std::min<int64_t>(list.lengthAtOpen() - before, static_cast<int64_t>(lines.size())));
    if (tail == lines) return true;
    // Only a tail of our own lines, nothing another program appended.
    if (lines.substr(0, tail.size()) != tail || list.lengthAtOpen() != before + static_cast<int64_t>(tail.size()))
      return false;
    if (list.openListed(outbound_, listName_, host::OpenMode::append) != host::File::Listed::opened) return false;
    list.truncate(before);
    list.flush();
    return false;
  });
}

std::string FileRequest::linesText() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\r\n";
  return text;
}

void FileRequest::append(Output& out) {
  if (!list_.isOpen()) return;
  inReportForm(ReportForm::hashLine, [&] {
    const std::string text = linesText();
    const int64_t before = list_.length();
    try {
      list_.append(text);
      list_.flush();
      // A list made now needs its name as stable as its lines.
      if (before == 0) outbound_.flush();
    } catch (const Failure&) {
      // No half line is left for the next append to glue a name to.
      list_.cutBack(before);
      throw;
    }
    for (const auto& line : lines_) out.log(caretForm(requestLogText(line)));
    list_.close();
  });
}

}  // namespace truvel
