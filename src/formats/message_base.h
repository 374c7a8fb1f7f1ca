// The board's message base: for each board a text file MBase.NNN and an
// index MData.NNN of 177-byte records that point into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/dates.h"
#include "host/file.h"

namespace truvel {

struct RunContext;

inline constexpr std::size_t recordSize = 177;
inline constexpr int16_t baseLimit = 26000;

// Where each field of a record lies.
namespace record {
inline constexpr std::size_t fromName = 0, fromNameWidth = 34;
inline constexpr std::size_t entryDate = 34;
inline constexpr std::size_t entryTime = 37;
inline constexpr std::size_t originDate = 40;
inline constexpr std::size_t originTime = 43;
inline constexpr std::size_t subject = 46, subjectWidth = 71;
inline constexpr std::size_t textLength = 117;
inline constexpr std::size_t textStart = 119;
inline constexpr std::size_t toName = 123, toNameWidth = 34;
inline constexpr std::size_t destNet = 157;
inline constexpr std::size_t destNode = 159;
inline constexpr std::size_t destAux = 161;
inline constexpr std::size_t origNet = 162;
inline constexpr std::size_t origNode = 164;
inline constexpr std::size_t origAux = 166;
inline constexpr std::size_t cost = 167;
inline constexpr std::size_t statusFlags = 169;
inline constexpr std::size_t attributeFlags = 170;
inline constexpr std::size_t reserved = 171, reservedWidth = 6;
}  // namespace record

// Bits of statusFlags.
inline constexpr int flagKilled = 0;
inline constexpr int flagNetPending = 1;
inline constexpr int flagNetwork = 2;
inline constexpr int flagPrivate = 3;
inline constexpr int flagEchoPending = 5;

// Bits of attributeFlags: the board's own order of the message attributes.
namespace recordAttr {
inline constexpr int killSent = 0;
inline constexpr int sent = 1;
inline constexpr int fileAttached = 2;
inline constexpr int crash = 3;
inline constexpr int returnReceiptRequest = 4;
inline constexpr int auditRequest = 5;
inline constexpr int isReturnReceipt = 6;
inline constexpr int fileRequest = 7;
}  // namespace recordAttr

struct BaseRecord {
  std::array<char, record::fromNameWidth> fromName{};  // blank-padded
  PackedDate entryDate;
  PackedTime entryTime;
  PackedDate originDate;
  PackedTime originTime;
  std::array<char, record::subjectWidth> subject{};  // blank-padded
  int16_t textLength = 0;
  int32_t textStart = 0;  // 1-based position in MBase.NNN
  std::array<char, record::toNameWidth> toName{};  // blank-padded
  int16_t destNet = 0;
  int16_t destNode = 0;
  uint8_t destAux = 0;
  int16_t origNet = 0;
  int16_t origNode = 0;
  uint8_t origAux = 0;
  int16_t cost = 0;
  uint8_t statusFlags = 0;
  uint8_t attributeFlags = 0;
  std::array<uint8_t, record::reservedWidth> reserved{};
};

using RecordBytes = std::array<uint8_t, recordSize>;
BaseRecord decodeRecord(const RecordBytes& bytes);
RecordBytes encodeRecord(const BaseRecord& r);

// Bit n of a byte string lies in byte n/8 with the value 2^(n%8).
bool testBit(const uint8_t* flags, std::size_t length, int n);
inline bool testBit(uint8_t flags, int n) { return testBit(&flags, 1, n); }
template <std::size_t N>
bool testBit(const std::array<uint8_t, N>& flags, int n) {
  return testBit(flags.data(), N, n);
}
template <std::size_t N>
std::array<uint8_t, N> setBit(std::array<uint8_t, N> flags, int n) {
  flags[static_cast<std::size_t>(n / 8)] |= static_cast<uint8_t>(1u << (n % 8));
  return flags;
}
template <std::size_t N>
std::array<uint8_t, N> clearBit(std::array<uint8_t, N> flags, int n) {
  flags[static_cast<std::size_t>(n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
  return flags;
}
inline uint8_t setBit(uint8_t flags, int n) { return setBit(std::array<uint8_t, 1>{flags}, n)[0]; }
inline uint8_t clearBit(uint8_t flags, int n) { return clearBit(std::array<uint8_t, 1>{flags}, n)[0]; }

// "007" for board 7; the last three digits, without sign.
std::string boardSuffix(int16_t board);
std::string textFileName(const RunContext& ctx, int16_t board);
std::string indexFileName(const RunContext& ctx, int16_t board);

// Counts the records of board netBoard into baseCount, creating an empty
// index when there is none. reportLevel 0 reports both outcomes, 1 only an
// empty base, 2 nothing.
void openBase(RunContext& ctx, int reportLevel);

// Appends the text to MBase, then the record (pointing at it) to MData.
void appendToBase(RunContext& ctx, int16_t board, std::string_view text, BaseRecord& rec);

// A board's files held open while a driver works through one directory or
// index, so that each is opened once rather than once per message.
struct BoardFiles {
  bool active = false;
  int16_t board = 0;
  host::File text;
  host::File index;
  bool textNonEmpty = false;
  // Texts read for export, a block at a time: boards hold them in order.
  std::string textBlock;
  int64_t textBlockStart = 0;  // byte offset of the block in the text file
};

class BoardSession {
 public:
  BoardSession(RunContext& ctx, int16_t board);
  ~BoardSession();
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

 private:
  RunContext& ctx_;
};

// The open text file of the board, from the session when there is one.
host::File& boardTextFile(RunContext& ctx, int16_t board, host::File& local);

// A board's index, open for reading records and rewriting their flags.
class BaseIndex {
 public:
  void open(RunContext& ctx, int16_t board);
  // Record n (from 1); bytes beyond the end of the index read as 0.
  BaseRecord read(int n) const;
  // Writes back only the two flag bytes of record n.
  void rewriteFlags(int n, const BaseRecord& rec);
  void close() {
    file_.close();
    blockFirst_ = 0;
  }

 private:
  // Records are read a block at a time.
  static constexpr int blockRecords = 256;
  host::File file_;
  mutable std::string block_;
  mutable int blockFirst_ = 0;  // record number of the block's first record
};

// The text of a record from an open MBase: what lies inside the file of
// the bytes textStart to textStart + textLength - 1.
std::string readBaseText(const host::File& textFile, int32_t textStart, int16_t textLength);

// The same through the session's block of the text file.
std::string readBaseText(BoardFiles& files, int32_t textStart, int16_t textLength);

// The text of a record of `board`, opening the text file (created empty
// when missing) or taking the session's; false when the text file is empty.
bool readBoardText(RunContext& ctx, int16_t board, const BaseRecord& rec, std::string& text);

}  // namespace truvel
