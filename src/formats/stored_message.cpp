#include "formats/stored_message.h"

#include <algorithm>
#include <cstring>

namespace truvel {

int16_t getInt16(const uint8_t* at) {
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

void putInt16(uint8_t* at, int16_t value) {
  auto u = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(u & 0xFF);
  at[1] = static_cast<uint8_t>(u >> 8);
}

namespace {

template <std::size_t N>
void getText(const HeaderBytes& b, std::size_t offset, std::array<char, N>& field) {
  std::memcpy(field.data(), b.data() + offset, N);
}

template <std::size_t N>
void putText(HeaderBytes& b, std::size_t offset, const std::array<char, N>& field) {
  std::memcpy(b.data() + offset, field.data(), N);
}

}  // namespace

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
  return std::equal(highWaterMarkSubject.begin(), highWaterMarkSubject.end(), h.subject.begin());
}

}  // namespace truvel
