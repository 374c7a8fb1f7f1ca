#include "export/write_stored_message.h"

#include <algorithm>
#include <cstring>

#include "export/file_request.h"
#include "formats/dates.h"
#include "host/file.h"
#include "host/file_system.h"
#include "host/host_error.h"
#include "host/output.h"
#include "host/temporary_files.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr std::size_t exportedSubjectLength = 62;

template <std::size_t To, std::size_t From>
void putName(std::array<char, To>& to, const std::array<char, From>& from, std::size_t limit) {
  std::string value = trimTrailingBlanks(std::string_view(from.data(), From));
  if (value.size() > limit) value.resize(limit);
  to.fill('\0');
  std::memcpy(to.data(), value.data(), std::min(value.size(), To));
}

// Record bit to header bit, in the order the attribute word is built.
constexpr std::pair<int, int> copiedAttributes[] = {
    {recordAttr::sent, attr::sent},
    {recordAttr::fileAttached, attr::fileAttached},
    {recordAttr::crash, attr::crash},
    {recordAttr::returnReceiptRequest, attr::returnReceiptRequest},
    {recordAttr::auditRequest, attr::auditRequest},
    {recordAttr::isReturnReceipt, attr::isReturnReceipt},
};

// Writes the whole file before it gets its name, so no other program ever
// reads half of it, and never over an existing file: a name taken since the
// free-name search moves the message to the next free number. False when
// no number is left.
bool publishStoredMessage(const std::string& directory, const std::string& contents, std::string& fileName,
                          MessageNumbers& numbers, host::FileSystem& fs, host::Output& out) {
  host::File written;
  std::string temp;
  auto writeUnderTemporaryName = [&] {
    // A dot name, never scanned, until the file is linked to its own name.
    temp = host::temporaryFileName(directory);
    (void)written.open(temp, host::OpenMode::replace);
    written.writeAt(0, contents.data(), contents.size());
  };
  FileResult unnamed = written.openUnnamed(host::toHostPath(directory));
  if (unnamed.code == FileResult::unsupported) {
    writeUnderTemporaryName();
  } else {
    written.writeAt(0, contents.data(), contents.size());
  }
  for (;;) {
    FileResult result = temp.empty() ? fs.publish(written, host::toHostPath(fileName))
                                     : fs.publish(temp, host::toHostPath(fileName));
    if (result.done()) return true;
    if (result.code == FileResult::unsupported) {
      writeUnderTemporaryName();
      continue;
    }
    if (!result.taken()) {
      if (!temp.empty()) (void)fs.remove(temp);
      raiseFailure(result.code);
    }
    const std::string takenName = fileName;
    if (!numbers.nextFree(fileName)) {
      if (!temp.empty()) (void)fs.remove(temp);
      fileName = takenName;
      return false;
    }
    const std::string note = "Name " + takenName + " was taken; written as " + fileName;
    out.log(note);
    out.say(note);
  }
}

}  // namespace

bool MessageNumbers::nextFree(std::string& path) {
  for (;;) {
    path = directory_ + digits(number_) + ".msg";
    // The listing knows every name this run wrote or removed; one written
    // by another program since is caught when the file is published.
    if (!fs_.takenByListing(path)) return true;
    if (number_ == 32767) return false;
    ++number_;
  }
}

MessageHeader buildHeader(const BaseRecord& rec, bool echo, bool allowPrivateEcho) {
  MessageHeader h;
  putName(h.fromUserName, rec.fromName, header::fromUserNameWidth);
  putName(h.toUserName, rec.toName, header::toUserNameWidth);
  putName(h.subject, rec.subject, exportedSubjectLength);
  std::string date = messageDateText(rec.entryDate, rec.entryTime);
  std::memcpy(h.dateTime.data(), date.data(), std::min(date.size(), h.dateTime.size()));
  h.destNode = rec.destNode;
  h.origNode = rec.origNode;
  h.cost = rec.cost;
  h.origNet = rec.origNet;
  h.destNet = rec.destNet;
  h.origPoint = static_cast<int16_t>(static_cast<uint16_t>(rec.origAux | (rec.destAux << 8)));

  auto a = setBit(h.attribute, attr::local);
  a = setBit(a, attr::killSent);
  for (auto [recordBit, headerBit] : copiedAttributes)
    if (testBit(rec.attributeFlags, recordBit)) a = setBit(a, headerBit);
  if (testBit(rec.statusFlags, flagPrivate)) a = setBit(a, attr::privateMail);
  if (echo && !allowPrivateEcho) a = clearBit(a, attr::privateMail);
  if (echo) a = clearBit(a, attr::killSent);
  h.attribute = a;
  return h;
}

std::string exportText(std::string_view baseText) {
  // A LF goes when the byte kept before it is a CR.
  std::string out(baseText.size(), '\0');
  char* w = out.data();
  char* const begin = w;
  for (char c : baseText) {
    if (c == '\n' && w != begin && w[-1] == '\r') continue;
    *w++ = c;
  }
  out.resize(static_cast<std::size_t>(w - begin));
  return out;
}

ExportOutcome writeStoredMessage(Board& board, int n, BaseRecord& rec, const std::string& directory, bool echo,
                                 std::string& fileName, MessageNumbers& numbers, const ScanSettings& settings,
                                 host::FileSystem& fs, host::Output& out) {
  return inReportForm(ReportForm::groupB, [&] {
    // The order of the writes: first what can refuse (the node's busy flag,
    // opening its request list), then the stored message is published,
    // then the request lines appended, then the record's flags rewritten.
    // An export that fails leaves neither a stored message nor request
    // lines behind; a run cut short after the publishing and before the
    // flags are rewritten exports the message once more next time (one
    // duplicate), never loses it.
    const bool request = testBit(rec.attributeFlags, recordAttr::fileRequest);
    auto busy = [&] {
      const std::string note = digits(rec.destNet) + "/" + digits(rec.destNode) + " is busy";
      out.say(note);
      out.log(note);
      return ExportOutcome::busy;
    };
    if (request && !settings.outboundDir.empty() && nodeBusy(settings.outboundDir, rec.destNet, rec.destNode))
      return busy();
    if (!echo) {
      std::string target = digits(rec.destNet) + "/" + digits(rec.destNode) + " as " + fileName;
      out.log("Exporting #" + digits(n) + " to " + target);
      out.say("#" + digits(n) + " to " + target);
    } else {
      out.say("#" + digits(n) + " from " +
              caretForm(trimTrailingBlanks(std::string_view(rec.fromName.data(), rec.fromName.size()))) + " as " +
              fileName);
    }

    std::optional<std::string> messageText = board.readText(rec);
    if (!messageText) return ExportOutcome::noText;
    messageText->push_back('\r');

    MessageHeader h = buildHeader(rec, echo, settings.allowPrivateEcho);
    FileRequest fileRequest;
    // The mailer may have taken the node since the look above.
    if (request && fileRequest.open(settings.outboundDir, rec, fs, out) == FileRequest::Opened::busy) return busy();

    HeaderBytes bytes = encodeHeader(h);
    std::string contents(bytes.begin(), bytes.end());
    contents += exportText(*messageText);
    contents.push_back('\0');
    if (!publishStoredMessage(directory, contents, fileName, numbers, fs, out)) return ExportOutcome::noNumber;
    try {
      fileRequest.append(out);
    } catch (const Failure&) {
      // The record stays waiting, so the message it was written for goes
      // too: the next run writes both again, once.
      (void)fs.remove(fileName);
      throw;
    }

    if (testBit(rec.attributeFlags, recordAttr::killSent)) rec.statusFlags = setBit(rec.statusFlags, flagKilled);
    rec.attributeFlags = setBit(rec.attributeFlags, recordAttr::sent);
    rec.statusFlags = clearBit(rec.statusFlags, flagNetPending);
    if (echo) rec.statusFlags = clearBit(rec.statusFlags, flagEchoPending);
    board.rewriteFlags(n, rec);
    return ExportOutcome::written;
  });
}

}  // namespace truvel
