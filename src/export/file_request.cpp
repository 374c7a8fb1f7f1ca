#include "export/file_request.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "formats/message_base.h"
#include "formats/request_list.h"
#include "host/file_system.h"
#include "host/host_error.h"
#include "host/output.h"
#include "text/numbers.h"

namespace truvel {

namespace {

std::string hexName(int16_t net, int16_t node, const char* format) {
  char buf[24];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(static_cast<uint16_t>(net)),
                static_cast<unsigned>(static_cast<uint16_t>(node)));
  return buf;
}

// What our own busy flags hold, so that one left by a run that was killed
// can be told from the mailer's and taken away.
constexpr std::string_view flagMark = "truvel ";

std::string ownFlagText() { return std::string(flagMark) + std::to_string(::getpid()) + "\n"; }

// A flag that a killed run of ours left behind.
bool deadRunFlag(const std::string& hostPath) {
  host::File flag;
  if (!flag.open(hostPath, host::OpenMode::read).done()) return false;
  char text[32] = {};
  std::size_t got = flag.readSomeAt(0, text, sizeof text - 1);
  std::string_view content(text, got);
  if (content.substr(0, flagMark.size()) != flagMark) return false;
  long pid = std::strtol(text + flagMark.size(), nullptr, 10);
  return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string requestListName(int16_t destNet, int16_t destNode) { return hexName(destNet, destNode, "%04X%04X.REQ"); }

std::string busyFlagName(int16_t destNet, int16_t destNode) { return hexName(destNet, destNode, "%04x%04x.bsy"); }

bool nodeBusy(const std::string& outboundDir, int16_t destNet, int16_t destNode) {
  const std::string dir = host::toHostPath(outboundDir);
  const std::string lower = busyFlagName(destNet, destNode);
  bool busy = false;
  for (const std::string& name : {lower, host::upperAscii(lower)}) {
    const std::string path = dir + name;
    if (!host::entryExists(path)) continue;
    if (deadRunFlag(path) && ::unlink(path.c_str()) == 0) continue;
    busy = true;
  }
  return busy;
}

FileRequest::~FileRequest() { end(); }

void FileRequest::end() {
  list_.close();
  if (!flagPath_.empty()) {
    ::unlink(flagPath_.c_str());
    flagPath_.clear();
  }
}

FileRequest::Opened FileRequest::open(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs,
                                      host::Output& out) {
  return inReportForm(ReportForm::groupB, [&] {
    lines_ = requestLines(std::string_view(rec.subject.data(), rec.subject.size()));
    if (outboundDir.empty() || lines_.empty()) return Opened::none;
    const std::string bare = requestListName(rec.destNet, rec.destNode);
    const std::string path = outboundDir + bare;
    out.say("Writing/Appending " + path);
    out.log("Request: " + bare + " for ");
    // The flag first: while it is there the mailer leaves the node's list alone.
    host::File flag;
    const std::string flagPath = host::toHostPath(outboundDir) + busyFlagName(rec.destNet, rec.destNode);
    FileResult created = flag.open(flagPath, host::OpenMode::createExclusive);
    if (created.taken()) return Opened::busy;
    if (created.done()) {
      flagPath_ = flagPath;
      flag.append(ownFlagText());
    }
    flag.close();
    (void)list_.open(fs.resolve(path), host::OpenMode::append);
    // A list that cannot be opened stops the run here, before the stored
    // message is written.
    if (!list_.isOpen()) raiseFailure(code::fileNotOpen);
    return Opened::open;
  });
}

void FileRequest::append(host::Output& out) {
  if (!list_.isOpen()) return;
  inReportForm(ReportForm::groupB, [&] {
    std::string text;
    for (const auto& line : lines_) text += line + "\r\n";
    const int64_t before = list_.length();
    try {
      list_.append(text);
      list_.flush();
    } catch (const Failure&) {
      // No half line is left for the next append to glue a name to.
      list_.cutBack(before);
      throw;
    }
    for (const auto& line : lines_) out.log(caretForm(requestLogText(line)));
    end();
  });
}

}  // namespace truvel
