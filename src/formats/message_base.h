// The board's message base: for each board a text file MBase.NNN and an
// index MData.NNN of 177-byte records that point into it.
//
// MData.NNN: records one after another, record n (from 1) at offset
// (n - 1) * 177; numbers little-endian, 16-bit ones signed; text fields
// blank-padded.
//
//   offset size type      field           meaning
//   0      34   text      fromName        sender
//   34     3    date      entryDate       month, day, year of the century: entered this base
//   37     3    time      entryTime       hour, minute, second
//   40     3    date      originDate      the date the message bears
//   43     3    time      originTime
//   46     71   text      subject
//   117    2    int16     textLength      bytes of text in MBase.NNN
//   119    4    int32     textStart       position of its first byte, from 1
//   123    34   text      toName          recipient
//   157    2    int16     destNet
//   159    2    int16     destNode
//   161    1    byte      destAux         the board's; goes out as the high byte of origPoint
//   162    2    int16     origNet
//   164    2    int16     origNode
//   166    1    byte      origAux         the board's; goes out as the low byte of origPoint
//   167    2    int16     cost
//   169    1    bits      statusFlags     killed 0, net pending 1, network 2, private 3, echo pending 5
//   170    1    bits      attributeFlags  killSent 0, sent 1, fileAttached 2, crash 3,
//                                         returnReceiptRequest 4, auditRequest 5,
//                                         isReturnReceipt 6, fileRequest 7
//   171    6    bytes     reserved        0 in every record appended here
//
// MBase.NNN: the texts one after another, nothing between them; a text is
// found only through its record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dates.h"
#include "host/file.h"
#include "host/locks.h"

namespace truvel {

namespace host {
class FileSystem;
}

inline constexpr std::size_t recordSize = 177;
inline constexpr int16_t baseLimit = 26000;
// The last byte a record's 32-bit textStart and 16-bit textLength can reach.
inline constexpr int64_t textPositionLimit = 2147483647;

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
  int32_t textStart = 0;                           // 1-based position in MBase.NNN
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

/// The records `bytes` holds whole, in order; a part of one at its end is
/// left out.
std::vector<BaseRecord> decodeRecords(std::string_view bytes);

/// The whole records of an index open for reading, read in one read; a
/// read that found part of an append is made again first. For the board
/// commands, which must not create a missing index as Board does. Failures
/// are thrown.
std::vector<BaseRecord> readBoardRecords(const host::File& index);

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

/// "007" for board 7; the last three digits, without sign.
std::string boardSuffix(int16_t board);
/// baseDir + "MBase." + suffix, and baseDir + "MData." + suffix.
std::string textFileName(std::string_view baseDir, int16_t board);
std::string indexFileName(std::string_view baseDir, int16_t board);

/// Records in an index of `length` bytes, to the nearest whole record.
int64_t recordsIn(int64_t length);

/// FNV-1a 64 of whole records (a multiple of 177 bytes) with their two flag
/// bytes taken as 0: the board may change those, and only those, once the
/// records are appended.
uint64_t recordsHash(std::string_view records);

/// Whether a place in MData.NNN (`place`: its bytes, fewer where the index
/// ends) may take `record` without losing anything: each of its bytes is 0
/// or already the record's own (what a cut leaves of an append not flushed).
bool placeTakes(std::string_view place, const RecordBytes& record);

/// The records of a board, counting its index (created empty when there is
/// none). A board whose index cannot be opened is the fatal code 52. The
/// count is not held to 16 bits: a board fuller than that is still counted
/// (and found full by the toss), and the fatal code 6 is left for an index
/// of more records than an int32_t holds.
int32_t countRecords(host::FileSystem& fs, std::string_view baseDir, int16_t board);

/// The console line of a count: "KOMB Message Base is empty." or
/// "KOMB Message Base contains N messages.".
std::string baseCountText(int32_t count);

/// One board's two files, held open while a phase works through one
/// directory or index, so that each is opened once rather than per message.
/// Every failure inside is fatal and reported in the form of the base
/// routines.
class Board {
 public:
  Board(host::FileSystem& fs, std::string baseDir, int16_t board);

  int16_t number() const { return board_; }

  // Where appendTexts put a batch of texts.
  struct TextsPlaced {
    int64_t start = 0;      // the first text's textStart
    std::size_t count = 0;  // how many of the texts were written
  };
  /// Appends texts (`joined`, the texts of `lengths` one after another) to
  /// MBase.NNN in one write at its true end, under one short hold of the
  /// board lock, released before it returns. Only the texts whose textStart
  /// plus textLength stays within 2^31 - 1 are written; the count says how
  /// many. A write that fails is cut back and thrown.
  TextsPlaced appendTexts(std::string_view joined, const std::vector<std::size_t>& lengths);
  /// Appends whole records (a multiple of 177 bytes) to MData.NNN in one
  /// write after its last whole record, under one short hold of the board
  /// lock, released before it returns. A write that fails is cut back and
  /// thrown.
  void appendRecords(std::string_view records);
  /// Where the next appendRecords puts its records, a byte offset in
  /// MData.NNN, as the last append's hold of the lock found the index.
  int64_t nextRecordsAt() const { return recordsIn(indexEnd_) * static_cast<int64_t>(recordSize); }
  /// The bytes of MData.NNN as they are now, read without the lock (for a
  /// plan that fillRecords or cutBackRecords checks again under it).
  std::string indexBytes();
  // A record to go to a byte offset of MData.NNN.
  struct RecordPlace {
    int64_t at = 0;
    RecordBytes bytes{};
  };
  /// Under one short hold of the board lock: writes the records in turn,
  /// each where its place still takes it (placeTakes) and begins within the
  /// index, and stops at the first that does not. Returns how many it wrote
  /// (the caller flushes); a failure is fatal.
  std::size_t fillRecords(const std::vector<RecordPlace>& places);
  /// Under one short hold of the board lock: cuts MData.NNN back to `at`
  /// when it is still `length` bytes long, as the caller's plan found it.
  /// True when it cut (the caller flushes); a failure is fatal.
  bool cutBackRecords(int64_t at, int64_t length);
  /// Cuts MBase.NNN back to before the texts from textStart `start` up to
  /// (not including) `end`, when they are still its last bytes, under one
  /// short hold of the board lock. A failure is passed over: it follows the
  /// failure being reported, and the texts then stay where no record points.
  void withdrawTexts(int64_t start, int64_t end) noexcept;
  /// The length of MBase.NNN as last seen (measured when not seen yet).
  int64_t textEnd();
  /// Puts MBase.NNN on stable storage; a failure is fatal (code 57).
  /// Never called under the board lock.
  void flushTexts() { textFile().flush(); }
  /// Puts MData.NNN on stable storage; a failure is fatal (code 57),
  /// reported as the board's other failures are. Never called under the
  /// board lock.
  void flushRecords();

  /// The whole records MData.NNN holds now.
  int recordCount();
  /// Record n (from 1); bytes beyond the end of the index read as 0.
  BaseRecord readRecord(int n);

  /// Records first to first + count - 1 as they are now: read in one read
  /// under one short hold of the board lock, which is given back before
  /// this returns. Bytes beyond the end of the index read as 0.
  std::vector<BaseRecord> readCurrent(int first, int count);
  /// Under one short hold of the board lock: reads the listed records (in
  /// increasing order) again, lets `change` alter each, and writes every run
  /// of adjacent ones back in one write. The lock is given back before this
  /// returns; nothing else happens while it is held.
  template <typename Change>
  void rewriteCurrent(const std::vector<int>& numbers, Change change) {
    if (numbers.empty()) return;
    const Hold hold(*this);
    std::vector<BaseRecord> current = readHeld(hold, numbers.front(), numbers.back() - numbers.front() + 1);
    for (int n : numbers) change(current[static_cast<std::size_t>(n - numbers.front())]);
    writeHeld(hold, numbers, current);
  }

  /// The text of a record: what lies inside MBase.NNN of its bytes
  /// textStart to textStart + textLength - 1. Nothing when the text file is
  /// empty (it is created empty when missing).
  std::optional<std::string> readText(const BaseRecord& rec);

  /// Every hold of the board lock (Board::Hold) is a short scope inside one
  /// of the calls above; none outlasts the call. Each waits for the lock at
  /// most host::recordLockWait() seconds (TRUVEL_BOARD_LOCK_WAIT); past
  /// that the call throws BoardLockHeld (report/board_lock_held.h), naming
  /// MData.NNN and the process holding it, with nothing of the call done.

 private:
  // The board lock over MData.NNN for one scope, given back however the
  // scope is left. What must be done under the lock takes the hold.
  class Hold {
   public:
    explicit Hold(Board& board);

   private:
    int wait_;
    host::RecordLock lock_;
  };

  host::File& textFile();
  host::File& indexFile();
  // Reads both ends afresh for an append under `hold`.
  void readEnds(const Hold& hold);
  // The records as they are under `hold`.
  std::vector<BaseRecord> readHeld(const Hold& hold, int first, int count);
  // Writes the listed records of `current` (from numbers.front() on), a run
  // of adjacent ones at a time, under `hold`.
  void writeHeld(const Hold& hold, const std::vector<int>& numbers, const std::vector<BaseRecord>& current);

  host::FileSystem& fs_;
  std::string baseDir_;
  int16_t board_;
  host::File text_;
  host::File index_;
  int64_t textEnd_ = 0;   // byte length of MBase.NNN under the lock
  int64_t indexEnd_ = 0;  // byte length of MData.NNN under the lock
  bool textEndKnown_ = false;
  bool textNonEmpty_ = false;
  // Index records and texts are read a block at a time: boards hold both in order.
  static constexpr int blockRecords = 256;
  std::string recordBlock_;
  int recordBlockFirst_ = 0;  // record number of the block's first record; 0 for none
  std::string textBlock_;
  int64_t textBlockStart_ = 0;
};

}  // namespace truvel
