// A stored message: the 190-byte header of a *.MSG file and its text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace truvel {

inline constexpr std::size_t headerSize = 190;

// Where each field of the header lies.
namespace header {
inline constexpr std::size_t fromUserName = 0, fromUserNameWidth = 36;
inline constexpr std::size_t toUserName = 36, toUserNameWidth = 36;
inline constexpr std::size_t subject = 72, subjectWidth = 72;
inline constexpr std::size_t dateTime = 144, dateTimeWidth = 20;
inline constexpr std::size_t timesRead = 164;
inline constexpr std::size_t destNode = 166;
inline constexpr std::size_t origNode = 168;
inline constexpr std::size_t cost = 170;
inline constexpr std::size_t origNet = 172;
inline constexpr std::size_t destNet = 174;
inline constexpr std::size_t destZone = 176;
inline constexpr std::size_t origZone = 178;
inline constexpr std::size_t destPoint = 180;
inline constexpr std::size_t origPoint = 182;
inline constexpr std::size_t replyTo = 184;
inline constexpr std::size_t attribute = 186;
inline constexpr std::size_t nextReply = 188;
}  // namespace header

// Bit numbers of the attribute word.
namespace attr {
inline constexpr int privateMail = 0;
inline constexpr int crash = 1;
inline constexpr int sent = 3;
inline constexpr int fileAttached = 4;
inline constexpr int killSent = 7;
inline constexpr int local = 8;
inline constexpr int fileRequest = 11;
inline constexpr int returnReceiptRequest = 12;
inline constexpr int isReturnReceipt = 13;
inline constexpr int auditRequest = 14;
}  // namespace attr

// Text fields hold their raw bytes; numbers are 16-bit signed.
struct MessageHeader {
  std::array<char, header::fromUserNameWidth> fromUserName{};
  std::array<char, header::toUserNameWidth> toUserName{};
  std::array<char, header::subjectWidth> subject{};
  std::array<char, header::dateTimeWidth> dateTime{};
  int16_t timesRead = 0;
  int16_t destNode = 0;
  int16_t origNode = 0;
  int16_t cost = 0;
  int16_t origNet = 0;
  int16_t destNet = 0;
  int16_t destZone = 0;
  int16_t origZone = 0;
  int16_t destPoint = 0;
  int16_t origPoint = 0;
  int16_t replyTo = 0;
  std::array<uint8_t, 2> attribute{};  // the two bytes in file order
  int16_t nextReply = 0;
};

using HeaderBytes = std::array<uint8_t, headerSize>;

MessageHeader decodeHeader(const HeaderBytes& bytes);
HeaderBytes encodeHeader(const MessageHeader& h);

inline constexpr std::string_view highWaterMarkSubject = "ConfMail High Water Mark Stored Here";

// True for the marker another echomail processor keeps in an area.
bool isHighWaterMark(const MessageHeader& h);

}  // namespace truvel
