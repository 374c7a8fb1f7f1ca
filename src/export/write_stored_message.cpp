#include "export/write_stored_message.h"

#include <algorithm>
#include <cstring>

#include "export/file_request.h"
#include "formats/dates.h"
#include "host/file.h"
#include "host/temporary_files.h"
#include "run/failure.h"
#include "run/file_helpers.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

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
bool publishStoredMessage(RunContext& ctx, const std::string& contents, std::string& fileName) {
  host::File out;
  std::string temp;
  auto writeUnderTemporaryName = [&] {
    // A dot name, never scanned, until the file is linked to its own name.
    temp = host::temporaryFileName(ctx.settings.netDir);
    passOver(ctx, out.open(temp, host::OpenMode::replace));
    out.writeAt(0, contents.data(), contents.size());
  };
  int unnamed = out.openUnnamed(host::toHostPath(ctx.settings.netDir));
  if (unnamed == -1) {
    writeUnderTemporaryName();
  } else {
    passOver(ctx, unnamed);
    out.writeAt(0, contents.data(), contents.size());
  }
  for (;;) {
    int result = temp.empty() ? ctx.fs.publish(out, host::toHostPath(fileName))
                              : ctx.fs.publish(temp, host::toHostPath(fileName));
    if (result == 0) return true;
    if (result == -1) {
      writeUnderTemporaryName();
      continue;
    }
    if (result != code::fileExists) {
      if (!temp.empty()) ctx.fs.remove(temp);
      raiseFailure(result);
    }
    const std::string takenName = fileName;
    if (!nextFreeMessageName(ctx, fileName)) {
      if (!temp.empty()) ctx.fs.remove(temp);
      fileName = takenName;
      return false;
    }
    const std::string note = "Name " + takenName + " was taken; written as " + fileName;
    writeLog(ctx, note);
    say(ctx, note);
  }
}

}  // namespace

MessageHeader buildHeader(const RunContext& ctx, const BaseRecord& rec) {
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
  if (ctx.echoMode && !ctx.settings.allowPrivateEcho) a = clearBit(a, attr::privateMail);
  if (ctx.echoMode) a = clearBit(a, attr::killSent);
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

bool writeStoredMessage(RunContext& ctx, int n, BaseRecord& rec, std::string& fileName, BaseIndex& index) {
  bool numberLeft = true;
  inReportForm(ReportForm::groupB, [&] {
    if (!ctx.echoMode) {
      std::string target = digits(rec.destNet) + "/" + digits(rec.destNode) + " as " + fileName;
      writeLog(ctx, "Exporting #" + digits(n) + " to " + target);
      say(ctx, "#" + digits(n) + " to " + target);
    } else {
      say(ctx, "#" + digits(n) + " from " + trimTrailingBlanks(std::string_view(rec.fromName.data(), rec.fromName.size())) +
                   " as " + fileName);
    }

    std::string messageText;
    if (!readBoardText(ctx, ctx.settings.netBoard, rec, messageText)) return;
    messageText.push_back('\r');

    MessageHeader h = buildHeader(ctx, rec);
    if (testBit(rec.attributeFlags, recordAttr::fileRequest)) writeFileRequest(ctx, rec);

    HeaderBytes bytes = encodeHeader(h);
    std::string contents(bytes.begin(), bytes.end());
    contents += exportText(messageText);
    contents.push_back('\0');
    if (!publishStoredMessage(ctx, contents, fileName)) {
      numberLeft = false;
      return;
    }

    if (testBit(rec.attributeFlags, recordAttr::killSent)) rec.statusFlags = setBit(rec.statusFlags, flagKilled);
    rec.attributeFlags = setBit(rec.attributeFlags, recordAttr::sent);
    rec.statusFlags = clearBit(rec.statusFlags, flagNetPending);
    if (ctx.echoMode) rec.statusFlags = clearBit(rec.statusFlags, flagEchoPending);
    index.rewriteFlags(n, rec);
  });
  return numberLeft;
}

}  // namespace truvel
