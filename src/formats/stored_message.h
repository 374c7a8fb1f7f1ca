// A stored message (*.MSG): a 190-byte header, then the text, lines ending
// in CR, usually closed by a NUL. Numbers little-endian, 16-bit signed;
// text fields NUL-terminated or NUL-padded.
//
//   offset size type   field         meaning
//   0      36   text   fromUserName  sender
//   36     36   text   toUserName    recipient
//   72     72   text   subject       (file requests: the requested names)
//   144    20   text   dateTime      "DD Mon YY  HH:MM:SS" or "Www DD Mon YY HH:MM"
//   164    2    int16  timesRead
//   166    2    int16  destNode
//   168    2    int16  origNode
//   170    2    int16  cost
//   172    2    int16  origNet
//   174    2    int16  destNet
//   176    2    int16  destZone
//   178    2    int16  origZone
//   180    2    int16  destPoint
//   182    2    int16  origPoint
//   184    2    int16  replyTo
//   186    2    bits   attribute     private 0, crash 1, sent 3, fileAttached 4,
//                                    killSent 7, local 8, fileRequest 11,
//                                    returnReceiptRequest 12, isReturnReceipt 13,
//                                    auditRequest 14
//   188    2    int16  nextReply
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

/// True when a DOS file system could have held the name: no backslash, no
/// control byte. The toss leaves any other name alone.
bool dosName(std::string_view name);

/// True for a name of more than ".MSG" that ends in it, in any case.
bool hasMsgExtension(std::string_view name);

}  // namespace truvel
