#include "import/prepare_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/attribute_map.h"
#include "formats/control_lines.h"
#include "formats/dates.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "report/failure_codes.h"
#include "report/output.h"
#include "report/report_forms.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr char ctrlA = '\x01';
constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char softCr = '\x8D';
constexpr std::size_t maxStoredText = 32767;  // textLength is 16-bit signed

// Copies the first bytes of a header field into a blank-padded record
// field; the field ends at its first NUL, so padding bytes never reach
// the base (a NUL-first field is empty).
template <std::size_t To, std::size_t From>
void copyField(std::array<char, To>& to, const std::array<char, From>& from, std::size_t take) {
  to.fill(' ');
  take = std::min({take, To, From});
  const char* nul = static_cast<const char*>(std::memchr(from.data(), '\0', take));
  std::size_t n = nul ? static_cast<std::size_t>(nul - from.data()) : take;
  std::memcpy(to.data(), from.data(), n);
}

template <std::size_t N>
std::string_view fieldView(const std::array<char, N>& field) {
  return {field.data(), N};
}

// In a text written in an 8-bit set, 0x8D is a letter (CP866 capital En,
// CP437 i grave); it can only be a soft CR in a 7-bit text.
bool softCrIsLetter(std::string_view text) {
  if (namesEightBitSet(text)) return true;
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x7F && c != softCr;
  });
}

// The PATH part of an echomail text and where it begins (its CR, or the CR
// of its CR LF). A PATH line after CR ^A or CR LF ^A, whichever comes first,
// is kept as CR and the text from its ^A; one after a bare CR replaces it.
struct PathPart {
  std::size_t start = std::string::npos;
  std::string tail;
};

PathPart findPathPart(const std::string& text) {
  PathPart part;
  const std::size_t afterCr = text.find(
      "\r\x01"
      "PATH: ");
  const std::size_t afterCrLf = text.find(
      "\r\n\x01"
      "PATH: ");
  const std::size_t at = std::min(afterCr, afterCrLf);
  if (at != std::string::npos) part = {at, cr + text.substr(text.find(ctrlA, at))};
  const std::size_t bare = text.find("\rPATH: ");
  if (bare != std::string::npos) part = {bare, text.substr(bare)};
  return part;
}

}  // namespace

std::string convertText(std::string text, const TextOptions& options) {
  const bool strip = options.echo && !options.keepSeenBy;
  const bool dropSoftCr = !softCrIsLetter(text);
  std::string pathTail;
  if (strip) {
    PathPart path = findPathPart(text);
    pathTail = std::move(path.tail);
    bool seenByCut = false;
    for (std::string_view pattern : {std::string_view("\r\nSEEN-BY: "), std::string_view("\rSEEN-BY: "),
                                     std::string_view("\r\n\x01"
                                                      "SEEN-BY: "),
                                     std::string_view("\r\x01"
                                                      "SEEN-BY: ")}) {
      auto p = text.find(pattern);
      if (p == std::string::npos) continue;
      text.resize(p);
      seenByCut = true;
    }
    // Without SEEN-BY lines the PATH part still goes to the end once.
    if (!seenByCut && path.start != std::string::npos) text.resize(path.start);
  }
  const bool dropControl = strip && !options.keepCtrlA;
  std::string out(text.size() + pathTail.size(), '\0');
  char* w = out.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (c == lf || (c == softCr && dropSoftCr)) continue;
    if (dropControl && c == ctrlA) {
      // A control line runs through its CR; one without a CR runs to the end.
      auto end = text.find(cr, i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    *w++ = c;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  if (strip) out += pathTail;
  auto last = out.find_last_not_of(' ');
  out.resize(last == std::string::npos ? 0 : last + 1);
  return out;
}

BaseRecord buildRecord(const MessageHeader& h, bool echo, const TossSettings& settings, const host::ClockReading& now) {
  BaseRecord rec;
  rec.statusFlags = setBit(rec.statusFlags, flagNetwork);
  for (const SharedAttribute& bit : sharedAttributes)
    if (bit.tossed && testBit(h.attribute, bit.headerBit))
      rec.attributeFlags = setBit(rec.attributeFlags, bit.recordBit);
  if (!echo && testBit(h.attribute, attr::privateMail)) rec.statusFlags = setBit(rec.statusFlags, flagPrivate);

  copyField(rec.fromName, h.fromUserName, record::fromNameWidth);
  copyField(rec.toName, h.toUserName, record::toNameWidth);

  std::string_view dateField = fieldView(h.dateTime);
  auto nul = dateField.find('\0');
  if (nul != std::string_view::npos && nul != 0) dateField = dateField.substr(0, nul);
  parseMessageDate(dateField, rec.originDate, rec.originTime);

  auto d = packDateOrTime(host::dateText(now));
  auto t = packDateOrTime(host::timeOfDayText(now));
  rec.entryDate = {d[0], d[1], d[2]};
  rec.entryTime = {t[0], t[1], t[2]};
  // A date field that does not read as a date would show as nonsense on
  // the board: the message bears the time it arrived instead.
  if (!isBoardDate(rec.originDate, rec.originTime)) {
    rec.originDate = rec.entryDate;
    rec.originTime = rec.entryTime;
  }

  copyField(rec.subject, h.subject, 63);
  rec.origNet = h.origNet;
  rec.origNode = h.origNode;
  rec.destNet = h.destNet;
  rec.destNode = h.destNode;
  rec.cost = h.cost;

  std::string recipient = upperAscii(trimBlanks(fieldView(rec.toName)));
  if (recipient == "SYSOP" || recipient == upperAscii(settings.sysopAlias)) {
    std::string name = fitToWidth(settings.sysopName, record::toNameWidth);
    std::memcpy(rec.toName.data(), name.data(), record::toNameWidth);
  }
  return rec;
}

PreparedMessage prepareMessage(const MessageHeader& header, std::string messageText, bool echo,
                               const TossSettings& settings, const host::ClockReading& now) {
  return inReportForm(ReportForm::hashLine, [&] {
    const TextOptions options{.echo = echo, .keepSeenBy = settings.keepSeenBy, .keepCtrlA = settings.keepCtrlA};
    PreparedMessage message{.record = buildRecord(header, echo, settings, now),
                            .text = convertText(std::move(messageText), options)};
    if (message.text.size() > maxStoredText) message.text.resize(maxStoredText);
    return message;
  });
}

void sayMessage(const MessageHeader& header, const PreparedMessage& message, bool echo, Output& out) {
  if (!echo) {
    std::string line = "Message from " + digits(header.origNet) + "/" + digits(header.origNode) +
                       " to: " + caretForm(trimTrailingBlanks(fieldView(message.record.toName)));
    out.log(line);
    out.say(line);
  } else {
    out.say(caretForm(trimTrailingBlanks(fieldView(message.record.subject))));
  }
}

}  // namespace truvel
