/*
 * Converts between the raw bytes of a board's index and BaseRecord, and reads, appends, rewrites
 * and cuts the board's two files. Board opens each file at its first use and keeps it open. Every
 * write or cut runs under a Hold that lasts for one call, and appends, fills and cuts measure the
 * files again inside it, because another process may have changed them since. Texts are placed
 * before their records: appendTexts returns the start from which each textStart follows, and
 * appendRecords then adds the records. Single records and texts are read without the lock through
 * two block buffers.
 */
#include "formats/message_base.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/byte_fields.h"
#include "formats/toss_intent.h"
#include "host/file_system.h"
#include "report/board_lock_held.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// Record 1 lies at 0 and record 3 at 354. Widening before the multiplication keeps offsets above
// 2^31 right.
int64_t recordOffset(int n) { return static_cast<int64_t>(n - 1) * static_cast<int64_t>(recordSize); }

}  // namespace

// Adds half a record, 88 bytes, before dividing, so up to 88 stray bytes are dropped and 89 or
// more count as a record: 265 bytes give 1, 266 give 2.
int64_t recordsIn(int64_t length) {
  // The record size is odd: no length lies halfway between two counts.
  return (length + static_cast<int64_t>(recordSize / 2)) / static_cast<int64_t>(recordSize);
}

BaseRecord decodeRecord(const RecordBytes& b) {
  BaseRecord r;
  getText(b, record::fromName, r.fromName);
  r.entryDate = {b[record::entryDate], b[record::entryDate + 1], b[record::entryDate + 2]};
  r.entryTime = {b[record::entryTime], b[record::entryTime + 1], b[record::entryTime + 2]};
  r.originDate = {b[record::originDate], b[record::originDate + 1], b[record::originDate + 2]};
  r.originTime = {b[record::originTime], b[record::originTime + 1], b[record::originTime + 2]};
  getText(b, record::subject, r.subject);
  r.textLength = getInt16(&b[record::textLength]);
  r.textStart = getInt32(&b[record::textStart]);
  getText(b, record::toName, r.toName);
  r.destNet = getInt16(&b[record::destNet]);
  r.destNode = getInt16(&b[record::destNode]);
  r.destAux = b[record::destAux];
  r.origNet = getInt16(&b[record::origNet]);
  r.origNode = getInt16(&b[record::origNode]);
  r.origAux = b[record::origAux];
  r.cost = getInt16(&b[record::cost]);
  r.statusFlags = b[record::statusFlags];
  r.attributeFlags = b[record::attributeFlags];
  std::memcpy(r.reserved.data(), b.data() + record::reserved, record::reservedWidth);
  return r;
}

std::vector<BaseRecord> decodeRecords(std::string_view bytes) {
  std::vector<BaseRecord> records;
  records.reserve(bytes.size() / recordSize);
  for (std::size_t at = 0; at + recordSize <= bytes.size(); at += recordSize) {
    RecordBytes one;
    std::memcpy(one.data(), bytes.data() + at, recordSize);
    records.push_back(decodeRecord(one));
  }
  return records;
}

std::vector<BaseRecord> readBoardRecords(const host::File& index) {
  // A board's writer appends a record in one write; a read that found part
  // of one is made again, this many times at most, before the whole
  // records it found are taken.
  constexpr int tornReadTries = 64;
  std::string bytes;
  for (int attempt = 0; attempt < tornReadTries; ++attempt) {
    // The length is asked for again on each try, so that a retry can take in the rest of an append
    // that was under way.
    bytes = index.readSome(0, index.length());
    if (bytes.size() % recordSize == 0) break;
  }
  return decodeRecords(bytes);
}

// Must write every field that decodeRecord reads, the reserved bytes too. The buffer starts as
// zeros, so a field left out here would be wiped in the index by the next rewrite of the record.
RecordBytes encodeRecord(const BaseRecord& r) {
  RecordBytes b{};
  putText(b, record::fromName, r.fromName);
  auto put3 = [&](std::size_t at, uint8_t x, uint8_t y, uint8_t z) {
    b[at] = x;
    b[at + 1] = y;
    b[at + 2] = z;
  };
  put3(record::entryDate, r.entryDate.month, r.entryDate.day, r.entryDate.year);
  put3(record::entryTime, r.entryTime.hour, r.entryTime.minute, r.entryTime.second);
  put3(record::originDate, r.originDate.month, r.originDate.day, r.originDate.year);
  put3(record::originTime, r.originTime.hour, r.originTime.minute, r.originTime.second);
  putText(b, record::subject, r.subject);
  putInt16(&b[record::textLength], r.textLength);
  putInt32(&b[record::textStart], r.textStart);
  putText(b, record::toName, r.toName);
  putInt16(&b[record::destNet], r.destNet);
  putInt16(&b[record::destNode], r.destNode);
  b[record::destAux] = r.destAux;
  putInt16(&b[record::origNet], r.origNet);
  putInt16(&b[record::origNode], r.origNode);
  b[record::origAux] = r.origAux;
  putInt16(&b[record::cost], r.cost);
  b[record::statusFlags] = r.statusFlags;
  b[record::attributeFlags] = r.attributeFlags;
  std::memcpy(b.data() + record::reserved, r.reserved.data(), record::reservedWidth);
  return b;
}

bool testBit(const uint8_t* flags, std::size_t length, int n) {
  // The sign is tested first because -1 / 8 is 0 in C++, which would pass the length test and then
  // shift by a negative count. A bit beyond the flags reads as clear.
  if (n < 0 || static_cast<std::size_t>(n / 8) >= length) return false;
  return (flags[n / 8] & (1u << (n % 8))) != 0;
}

std::string boardSuffix(int16_t board) {
  std::string d = "00" + digits(board);
  // Only three digits are kept, so boards 234 and 1234 name the same files.
  return d.substr(d.size() - 3);
}

std::string textFileName(std::string_view baseDir, int16_t board) {
  return std::string(baseDir) + "MBase." + boardSuffix(board);
}

std::string indexFileName(std::string_view baseDir, int16_t board) {
  return std::string(baseDir) + "MData." + boardSuffix(board);
}

int32_t countRecords(host::FileSystem& fs, std::string_view baseDir, int16_t board) {
  return inReportForm(ReportForm::hashLine, [&] {
    host::File index;
    (void)index.open(fs.resolve(indexFileName(baseDir, board)), host::OpenMode::readWrite);
    const int64_t records = recordsIn(index.length());
    // Checked while the count still has 64 bits; after the cast below a larger one could no longer
    // be told from a valid count.
    if (records > INT32_MAX) raiseLimit(code::overflow, index.path() + " holds more records than 2147483647");
    return static_cast<int32_t>(records);
  });
}

std::string baseCountText(int32_t count) {
  if (count == 0) return "KOMB Message Base is empty.";
  return "KOMB Message Base contains " + digits(count) + " messages.";
}

Board::Board(host::FileSystem& fs, std::string baseDir, int16_t board)
    : fs_(fs), baseDir_(std::move(baseDir)), board_(board) {}

host::File& Board::textFile() {
  // A board that cannot be opened is passed over here; the first use of
  // the file that is not open is the fatal failure.
  if (!text_.isOpen()) (void)text_.open(fs_.resolve(textFileName(baseDir_, board_)), host::OpenMode::readWrite);
  return text_;
}

host::File& Board::indexFile() {
  if (!index_.isOpen()) (void)index_.open(fs_.resolve(indexFileName(baseDir_, board_)), host::OpenMode::readWrite);
  return index_;
}

// The lock uses `wait_`, so `wait_` has to stay declared before `lock_`: members are initialised
// in the order of their declaration. Throwing here means that no Hold comes into being, and the
// caller's code after it does not run.
Board::Hold::Hold(Board& board) : wait_(host::recordLockWait()), lock_(board.indexFile(), wait_) {
  if (lock_.outcome() == host::RecordLock::Outcome::heldTooLong)
    throw BoardLockHeld(indexFileName(board.baseDir_, board.board_), lock_.holder(), wait_);
}

// The hold is not used; asking for it keeps a caller from measuring the ends without having taken
// the lock.
void Board::readEnds(const Hold& /*hold*/) {
  // An append reads both ends afresh under a hold of its own.
  textEnd_ = textFile().length();
  indexEnd_ = indexFile().length();
  textEndKnown_ = true;
}

Board::TextsPlaced Board::appendTexts(std::string_view joined, const std::vector<std::size_t>& lengths) {
  return inReportForm(ReportForm::hashLine, [&] {
    // Only the write itself is done under the lock: a flush, output or
    // anything else that can block comes after the release.
    host::File& textOut = textFile();
    const Hold hold(*this);
    readEnds(hold);
    const int64_t textAt = textEnd_;
    // textStart counts from 1, so a text file of 100 bytes gives the first new text the start 101.
    TextsPlaced placed{textAt + 1, 0};
    std::size_t bytes = 0;
    for (std::size_t length : lengths) {
      // Stops at the first text that does not fit, even if a later one would, so `count` always
      // describes the leading texts. With the start at 2147483600, a text of 40 bytes fits, and
      // one of 20 after it would reach 2147483660 and ends the batch.
      if (placed.start + static_cast<int64_t>(bytes + length) > textPositionLimit) break;
      bytes += length;
      ++placed.count;
    }
    try {
      textOut.writeAt(textAt, joined.data(), bytes);
    } catch (const Failure&) {
      // The hold is still in force here, so the cut comes before another holder of the lock can
      // append behind the failed write. `textEnd_` has not moved yet and still matches the file.
      textOut.cutBack(textAt);
      throw;
    }
    textEnd_ = textAt + static_cast<int64_t>(bytes);
    return placed;
  });
}

void Board::appendRecords(std::string_view records) {
  inReportForm(ReportForm::hashLine, [&] {
    host::File& indexOut = indexFile();
    const Hold hold(*this);
    readEnds(hold);
    // A partial record at the end (another program's) is overwritten or
    // completed, so the index holds whole records again after the append.
    const int64_t indexAt = recordsIn(indexEnd_) * static_cast<int64_t>(recordSize);
    try {
      indexOut.writeAt(indexAt, records.data(), records.size());
    } catch (const Failure&) {
      // Goes back to the length that was found, not to `indexAt`: the two differ when the index
      // ended in a partial record.
      indexOut.cutBack(indexEnd_);
      throw;
    }
    // The larger value matters when `records` is empty: `indexAt` may then lie before stray bytes
    // at the end, and the file has not become shorter.
    indexEnd_ = std::max(indexEnd_, indexAt + static_cast<int64_t>(records.size()));
  });
}

uint64_t recordsHash(std::string_view records) {
  uint64_t hash = contentHash({});
  for (std::size_t at = 0; at + recordSize <= records.size(); at += recordSize) {
    hash = contentHash(records.substr(at, record::statusFlags), hash);
    // The length is given because a view made from the bare literal would end at its first NUL and
    // hash nothing in place of the flags.
    hash = contentHash(std::string_view("\0\0", 2), hash);
    hash = contentHash(records.substr(at + record::attributeFlags + 1, recordSize - record::attributeFlags - 1), hash);
  }
  return hash;
}

bool placeTakes(std::string_view place, const RecordBytes& record) {
  // Compared as unsigned bytes: where char is signed, a byte of 0xE9 would be -23 and never equal
  // the record's 233. An empty place, as at the very end of the index, takes any record.
  for (std::size_t i = 0; i < place.size() && i < recordSize; ++i)
    if (place[i] != '\0' && static_cast<uint8_t>(place[i]) != record[i]) return false;
  return true;
}

std::string Board::indexBytes() {
  return inReportForm(ReportForm::hashLine, [&] {
    const host::File& index = indexFile();
    return index.readSome(0, index.length());
  });
}

std::size_t Board::fillRecords(const std::vector<RecordPlace>& places) {
  return inReportForm(ReportForm::hashLine, [&] {
    host::File& index = indexFile();
    const Hold hold(*this);
    readEnds(hold);
    std::size_t written = 0;
    // Dropped before the first write, so that readRecord does not serve old bytes even if a later
    // write fails.
    recordBlockFirst_ = 0;
    for (const RecordPlace& p : places) {
      std::string place(recordSize, '\0');
      // Shrinks to the bytes really read, so a place at the end of the index is compared only as
      // far as it exists.
      place.resize(p.at <= indexEnd_ ? index.readSomeAt(p.at, place.data(), place.size()) : 0);
      if (p.at > indexEnd_ || !placeTakes(place, p.bytes)) break;
      index.writeAt(p.at, reinterpret_cast<const char*>(p.bytes.data()), recordSize);
      // Moving the end along lets the next place follow directly: in an index of 354 bytes, a
      // record written at 354 makes 531 an allowed place for the one after it.
      indexEnd_ = std::max(indexEnd_, p.at + static_cast<int64_t>(recordSize));
      ++written;
    }
    return written;
  });
}

bool Board::cutBackRecords(int64_t at, int64_t length) {
  return inReportForm(ReportForm::hashLine, [&] {
    host::File& index = indexFile();
    const Hold hold(*this);
    readEnds(hold);
    recordBlockFirst_ = 0;
    // A different length means that another writer has been here since the plan was made, and a
    // cut could take its records. The second test keeps the truncation from lengthening the file.
    if (indexEnd_ != length || at >= length) return false;
    index.truncate(at);
    indexEnd_ = at;
    return true;
  });
}

void Board::withdrawTexts(int64_t start, int64_t end) noexcept {
  try {
    inReportForm(ReportForm::hashLine, [&] {
      const Hold hold(*this);
      readEnds(hold);
      // Texts another writer appended after these keep their places.
      if (textEnd_ == end - 1) {
        textFile().cutBack(start - 1);
        textEnd_ = start - 1;
      }
    });
  } catch (const Failure&) {
    // The failure being reported is the one that counts.
  } catch (const BoardLockHeld&) {
    // So is the failure this follows; the texts stay where no record points.
  }
}

// Once known, the end is not measured here again, so growth by another process shows only after
// the next call that reads the ends under the lock.
int64_t Board::textEnd() {
  if (!textEndKnown_) {
    textEnd_ = textFile().length();
    textEndKnown_ = true;
  }
  return textEnd_;
}

// Counts whole records only: 266 bytes are 1 record here but 2 in countRecords, which rounds.
int Board::recordCount() {
  return inReportForm(ReportForm::hashLine,
                      [&] { return static_cast<int>(indexFile().length() / static_cast<int64_t>(recordSize)); });
}

BaseRecord Board::readRecord(int n) {
  host::File& index = indexFile();
  // Means nothing while `recordBlockFirst_` is 0, which is why that is tested first. A block
  // starts at the record asked for, so reading upward costs one read for 256 records, while each
  // step back before the block loads a new one. A record served from the block may be older than
  // the file; readCurrent reads the index itself.
  int inBlock = n - recordBlockFirst_;
  if (recordBlockFirst_ == 0 || inBlock < 0 || inBlock >= blockRecords) {
    recordBlock_.assign(static_cast<std::size_t>(blockRecords) * recordSize, '\0');
    std::size_t got = index.readSomeAt(recordOffset(n), recordBlock_.data(), recordBlock_.size());
    // Bytes beyond the end of the index read as 0.
    std::fill(recordBlock_.begin() + static_cast<std::ptrdiff_t>(got), recordBlock_.end(), '\0');
    recordBlockFirst_ = n;
    inBlock = 0;
  }
  RecordBytes bytes;
  std::memcpy(bytes.data(), recordBlock_.data() + static_cast<std::size_t>(inBlock) * recordSize, recordSize);
  return decodeRecord(bytes);
}

std::vector<BaseRecord> Board::readHeld(const Hold& /*hold*/, int first, int count) {
  return inReportForm(ReportForm::hashLine, [&] {
    host::File& index = indexFile();
    // Sized for the full count, so the result has `count` records even when the index ends
    // earlier; rewriteCurrent indexes into it on that ground.
    std::string bytes(static_cast<std::size_t>(count) * recordSize, '\0');
    (void)index.readSomeAt(recordOffset(first), bytes.data(), bytes.size());
    return decodeRecords(bytes);
  });
}

std::vector<BaseRecord> Board::readCurrent(int first, int count) {
  const Hold hold(*this);
  return readHeld(hold, first, count);
}

// `numbers` must be increasing, and `current` must hold the whole span from its first to its last,
// gaps included. For 3, 4 and 7 it writes records 3 and 4 together at 354 and record 7 at 1062; 5
// and 6 are in `current` but are not written.
void Board::writeHeld(const Hold& /*hold*/, const std::vector<int>& numbers, const std::vector<BaseRecord>& current) {
  inReportForm(ReportForm::hashLine, [&] {
    host::File& index = indexFile();
    std::string run;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      RecordBytes one = encodeRecord(current[static_cast<std::size_t>(numbers[i] - numbers.front())]);
      run.append(reinterpret_cast<const char*>(one.data()), one.size());
      const bool runEnds = i + 1 == numbers.size() || numbers[i + 1] != numbers[i] + 1;
      if (!runEnds) continue;
      const int runFirst = numbers[i] - static_cast<int>(run.size() / recordSize) + 1;
      index.writeAt(recordOffset(runFirst), run.data(), run.size());
      run.clear();
    }
    // The read-ahead block holds the rewritten records too, should they be read again.
    recordBlockFirst_ = 0;
  });
}

void Board::flushRecords() {
  inReportForm(ReportForm::hashLine, [&] { indexFile().flush(); });
}

std::optional<std::string> Board::readText(const BaseRecord& rec) {
  return inReportForm(ReportForm::hashLine, [&]() -> std::optional<std::string> {
    host::File& text = textFile();
    // The text file only grows: once it held text, it need not be measured again.
    if (!textNonEmpty_) {
      if (text.length() == 0) return std::nullopt;
      textNonEmpty_ = true;
    }
    constexpr std::size_t blockSize = 65536;
    // A record without a usable text gives an empty string; nothing at all is kept for an empty
    // text file.
    if (rec.textStart < 1 || rec.textLength <= 0) return std::string();
    const int64_t offset = rec.textStart - 1;
    const auto length = static_cast<std::size_t>(rec.textLength);
    const int64_t blockEnd = textBlockStart_ + static_cast<int64_t>(textBlock_.size());
    // The text must lie wholly inside the block. With bytes 0 to 65535 loaded, a text of 1000
    // bytes at 65000 runs over the end, so a new block is read from 65000 on.
    if (offset < textBlockStart_ || offset + static_cast<int64_t>(length) > blockEnd) {
      textBlock_.assign(std::max(blockSize, length), '\0');
      // Keeping only the bytes read makes the block end where the file did, so a text reaching
      // past that is read again and can show later growth.
      textBlock_.resize(text.readSomeAt(offset, textBlock_.data(), textBlock_.size()));
      textBlockStart_ = offset;
    }
    const int64_t from = offset - textBlockStart_;
    // The text starts at or beyond the end of the file. One that only ends beyond it is shortened
    // by substr to what is there.
    if (from >= static_cast<int64_t>(textBlock_.size())) return std::string();
    return textBlock_.substr(static_cast<std::size_t>(from), length);
  });
}

}  // namespace truvel
