/*
 * Turns a stored message into a base record and its converted text, announces it and appends both
 * to a board. appendMessage drives the steps: prepareMessage calls buildRecord for the header and
 * convertText for the body, then sayMessage writes the line and the board takes the result. The
 * echo flag runs through them all and decides which text is stripped, whether the private flag is
 * kept and what is said.
 */
#include "import/append_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/areas_file.h"
#include "formats/dates.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/host_error.h"
#include "host/output.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr char ctrlA = '\x01';
constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char softCr = '\x8D';
constexpr std::size_t maxStoredText = 32767;  // textLength is 16-bit signed

// Header bit to record bit, in the order the record is built.
constexpr std::pair<int, int> attributeMap[] = {
    {attr::killSent, recordAttr::killSent},
    {attr::sent, recordAttr::sent},
    {attr::fileAttached, recordAttr::fileAttached},
    {attr::crash, recordAttr::crash},
    {attr::returnReceiptRequest, recordAttr::returnReceiptRequest},
    {attr::auditRequest, recordAttr::auditRequest},
    {attr::isReturnReceipt, recordAttr::isReturnReceipt},
    {attr::fileRequest, recordAttr::fileRequest},
};

// Copies the first bytes of a header field into a blank-padded record
// field; the field ends at its first NUL, so padding bytes never reach
// the base (a NUL-first field is empty).
template <std::size_t To, std::size_t From>
void copyField(std::array<char, To>& to, const std::array<char, From>& from, std::size_t take) {
  to.fill(' ');
  take = std::min({take, To, From});
  const char* nul = static_cast<const char*>(std::memchr(from.data(), '\0', take));
  // With "Bob", a NUL and leftover bytes, n is 3: the leftovers are not copied and the blanks
  // filled in above stay.
  std::size_t n = nul ? static_cast<std::size_t>(nul - from.data()) : take;
  std::memcpy(to.data(), from.data(), n);
}

template <std::size_t N>
std::string_view fieldView(const std::array<char, N>& field) {
  // The view takes in the whole array, NULs and padding too, and is good only as long as the field
  // lives.
  return {field.data(), N};
}

}  // namespace

// Works in three steps: for stripped echomail it sets the PATH part aside and cuts the text at
// SEEN-BY, then it filters what is left byte by byte, and last it puts the PATH part back and
// trims the end.
std::string convertText(std::string text, const TextOptions& options) {
  const bool strip = options.echo && !options.keepSeenBy;
  std::string pathTail;
  if (strip) {
    auto p = text.find("\r\n\x01PATH: ");
    // Skips the CR LF but keeps the ^A, so the tail begins with CR ^A. It is copied before the cut
    // below, which would drop a PATH that follows SEEN-BY.
    if (p != std::string::npos) pathTail = "\r" + text.substr(p + 2);
    p = text.find("\rPATH: ");
    if (p != std::string::npos) pathTail = text.substr(p);
    // Each search sees the text as the one before left it, so the text ends at the earliest match
    // of the four, and all that follows goes with it.
    for (std::string_view pattern : {std::string_view("\r\nSEEN-BY: "), std::string_view("\rSEEN-BY: "),
                                     std::string_view("\r\n\x01SEEN-BY: "), std::string_view("\r\x01SEEN-BY: ")}) {
      p = text.find(pattern);
      if (p != std::string::npos) text.resize(p);
    }
  }
  // Netmail keeps its control lines, and so does echomail whose SEEN-BY lines are kept.
  const bool dropControl = strip && !options.keepCtrlA;
  // Room for a text from which nothing is dropped, so the unchecked writes through w stay inside.
  std::string out(text.size() + pathTail.size(), '\0');
  char* w = out.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (c == lf || c == softCr) continue;
    if (dropControl && c == ctrlA) {
      // A control line runs through its CR; one without a CR runs to the end.
      auto end = text.find(cr, i);
      if (end == std::string::npos) break;
      // Lands on the CR, which the loop's own step then passes: "A", CR, ^A "X", CR, "B" comes out
      // as "A", CR, "B".
      i = end;
      continue;
    }
    *w++ = c;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  if (strip) out += pathTail;
  // Only blanks at the very end go; a CR or NUL after them keeps them. A text of nothing but
  // blanks becomes empty.
  auto last = out.find_last_not_of(' ');
  out.resize(last == std::string::npos ? 0 : last + 1);
  return out;
}

BaseRecord buildRecord(const MessageHeader& h, bool echo, const TossSettings& settings) {
  BaseRecord rec;
  rec.statusFlags = setBit(rec.statusFlags, flagNetwork);
  // Header bits without an entry in the map are dropped.
  for (auto [headerBit, recordBit] : attributeMap)
    if (testBit(h.attribute, headerBit)) rec.attributeFlags = setBit(rec.attributeFlags, recordBit);
  if (!echo && testBit(h.attribute, attr::privateMail))
    rec.statusFlags = setBit(rec.statusFlags, flagPrivate);

  copyField(rec.fromName, h.fromUserName, record::fromNameWidth);
  copyField(rec.toName, h.toUserName, record::toNameWidth);

  std::string_view dateField = fieldView(h.dateTime);
  auto nul = dateField.find('\0');
  // Cuts at the first NUL; a field without one, or with one as its first byte, is parsed whole.
  if (nul != std::string_view::npos && nul != 0) dateField = dateField.substr(0, nul);
  parseMessageDate(dateField, rec.originDate, rec.originTime);

  // One reading serves both date and time, so they cannot fall on different sides of midnight.
  auto now = host::readClock();
  auto d = packDateOrTime(host::dateText(now));
  auto t = packDateOrTime(host::timeOfDayText(now));
  rec.entryDate = {d[0], d[1], d[2]};
  rec.entryTime = {t[0], t[1], t[2]};

  copyField(rec.subject, h.subject, 63);
  rec.origNet = h.origNet;
  rec.origNode = h.origNode;
  rec.destNet = h.destNet;
  rec.destNode = h.destNode;
  rec.cost = h.cost;

  // Compared without the blank padding and without regard to case, so "Sysop" matches too.
  std::string recipient = host::upperAscii(trimBlanks(fieldView(rec.toName)));
  if (recipient == "SYSOP" || recipient == host::upperAscii(settings.sysopAlias)) {
    std::string name = fitToWidth(settings.sysopName, record::toNameWidth);
    // Copies the full width, so the fitted name must be at least that long.
    std::memcpy(rec.toName.data(), name.data(), record::toNameWidth);
  }
  return rec;
}

PreparedMessage prepareMessage(const MessageHeader& header, std::string messageText, bool echo,
                               const TossSettings& settings) {
  return inReportForm(ReportForm::groupB, [&] {
    PreparedMessage message{buildRecord(header, echo, settings),
                            convertText(std::move(messageText), TextOptions{echo, settings.keepSeenBy, settings.keepCtrlA})};
    // Measured after conversion, so bytes dropped there do not count; a result of 40000 bytes
    // loses its last 7233.
    if (message.text.size() > maxStoredText) message.text.resize(maxStoredText);
    return message;
  });
}

void sayMessage(const MessageHeader& header, const PreparedMessage& message, bool echo, host::Output& out) {
  if (!echo) {
    // Takes the name from the record, so mail to the alias shows the sysop's name.
    std::string line = "Message from " + digits(header.origNet) + "/" + digits(header.origNode) +
                       " to: " + caretForm(trimTrailingBlanks(fieldView(message.record.toName)));
    out.log(line);
    out.say(line);
  } else {
    out.say(caretForm(trimTrailingBlanks(fieldView(message.record.subject))));
  }
}

void appendMessage(Board& board, const MessageHeader& header, std::string messageText, bool echo,
                   const TossSettings& settings, host::Output& out) {
  PreparedMessage message = prepareMessage(header, std::move(messageText), echo, settings);
  // Said before the append, so the line is out even when the append fails.
  sayMessage(header, message, echo, out);
  inReportForm(ReportForm::groupB, [&] { board.append(message.text, message.record); });
}

}  // namespace truvel
