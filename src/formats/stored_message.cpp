/*
 * Converts a message header between its raw bytes and MessageHeader, and tests subjects and file
 * names. The two conversions mirror each other through the offsets in the header namespace, so a
 * field handled in one but not the other would be lost when a header is read and written back.
 */
#include "formats/stored_message.h"

#include <algorithm>

#include "formats/byte_fields.h"
#include "text/ascii.h"

namespace truvel {

MessageHeader decodeHeader(const HeaderBytes& b) {
  MessageHeader h;
  getText(b, header::fromUserName, h.fromUserName);
  getText(b, header::toUserName, h.toUserName);
  getText(b, header::subject, h.subject);
  getText(b, header::dateTime, h.dateTime);
  h.timesRead = getInt16(&b[header::timesRead]);
  h.destNode = getInt16(&b[header::destNode]);
  h.origNode = getInt16(&b[header::origNode]);
  h.cost = getInt16(&b[header::cost]);
  h.origNet = getInt16(&b[header::origNet]);
  h.destNet = getInt16(&b[header::destNet]);
  h.destZone = getInt16(&b[header::destZone]);
  h.origZone = getInt16(&b[header::origZone]);
  h.destPoint = getInt16(&b[header::destPoint]);
  h.origPoint = getInt16(&b[header::origPoint]);
  h.replyTo = getInt16(&b[header::replyTo]);
  // Kept as two bytes, low byte first, so bit 11 (fileRequest) is found in attribute[1] under mask
  // 0x08.
  h.attribute = {b[header::attribute], b[header::attribute + 1]};
  h.nextReply = getInt16(&b[header::nextReply]);
  return h;
}

HeaderBytes encodeHeader(const MessageHeader& h) {
  HeaderBytes b{};
  putText(b, header::fromUserName, h.fromUserName);
  putText(b, header::toUserName, h.toUserName);
  putText(b, header::subject, h.subject);
  putText(b, header::dateTime, h.dateTime);
  putInt16(&b[header::timesRead], h.timesRead);
  putInt16(&b[header::destNode], h.destNode);
  putInt16(&b[header::origNode], h.origNode);
  putInt16(&b[header::cost], h.cost);
  putInt16(&b[header::origNet], h.origNet);
  putInt16(&b[header::destNet], h.destNet);
  putInt16(&b[header::destZone], h.destZone);
  putInt16(&b[header::origZone], h.origZone);
  putInt16(&b[header::destPoint], h.destPoint);
  putInt16(&b[header::origPoint], h.origPoint);
  putInt16(&b[header::replyTo], h.replyTo);
  b[header::attribute] = h.attribute[0];
  b[header::attribute + 1] = h.attribute[1];
  putInt16(&b[header::nextReply], h.nextReply);
  return b;
}

bool isHighWaterMark(const MessageHeader& h) {
  // Compares the marker's 36 characters and ignores what follows them; the 72-byte subject is long
  // enough for this unbounded form of std::equal.
  return std::equal(highWaterMarkSubject.begin(), highWaterMarkSubject.end(), h.subject.begin());
}

bool dosName(std::string_view name) {
  for (char c : name) {
    // Where char is signed, a byte such as 0x84 would be negative and fail the control byte test
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool hasMsgExtension(std::string_view name) {
  constexpr std::string_view extension = ".MSG";
  // The size test comes first because the subtraction would wrap for a shorter name; "1.msg"
  // passes, ".MSG" alone does not.
  return name.size() > extension.size() && upperAscii(name.substr(name.size() - extension.size())) == extension;
}

}  // namespace truvel
