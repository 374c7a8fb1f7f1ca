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
  std::string out;
  out.reserve(baseText.size() + 1);
  for (char c : baseText) {
    if (c == '\n' && !out.empty() && out.back() == '\r') continue;
    out.push_back(c);
  }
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
    {
      host::File textFile;
      passOver(ctx, textFile.open(ctx.fs.resolve(textFileName(ctx, ctx.settings.netBoard)), host::OpenMode::readWrite));
      if (textFile.length() == 0) return;
      messageText = readBaseText(textFile, rec.textStart, rec.textLength);
      messageText.push_back('\r');
    }

    MessageHeader h = buildHeader(ctx, rec);
    if (testBit(rec.attributeFlags, recordAttr::fileRequest)) writeFileRequest(ctx, rec);

    // Written under a temporary name and linked into place only when complete,
    // so no other program ever reads half of it.
    const std::string temp = host::temporaryFileName(ctx.settings.netDir);
    {
      host::File out;
      passOver(ctx, out.open(temp, host::OpenMode::replace));
      HeaderBytes bytes = encodeHeader(h);
      std::string text = exportText(messageText);
      text.push_back('\0');
      out.writeAt(0, bytes.data(), bytes.size());
      out.writeAt(static_cast<int64_t>(headerSize), text.data(), text.size());
    }
    // Another program may have taken the name since it was found free.
    while (ctx.fs.publish(temp, host::toHostPath(fileName)) != 0) {
      const std::string taken = fileName;
      if (!nextFreeMessageName(ctx, fileName)) {
        // Like any full directory: the record waits for a later run.
        ctx.fs.remove(temp);
        fileName = taken;
        numberLeft = false;
        return;
      }
      const std::string note = "Name " + taken + " was taken; written as " + fileName;
      writeLog(ctx, note);
      say(ctx, note);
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
