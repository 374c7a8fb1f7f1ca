#include "formats/message_base.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_fields.h"
#include "run/failure.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

namespace {

// Records in an index of a given length, rounded to the nearest whole one.
double recordsIn(int64_t length) {
  return roundHalfEven(static_cast<double>(length) / static_cast<double>(recordSize));
}

}  // namespace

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
  if (n < 0 || static_cast<std::size_t>(n / 8) >= length) return false;
  return (flags[n / 8] & (1u << (n % 8))) != 0;
}

std::string boardSuffix(int16_t board) {
  std::string d = "00" + digits(board);
  return d.substr(d.size() - 3);
}

std::string textFileName(const RunContext& ctx, int16_t board) {
  return ctx.settings.baseDir + "MBase." + boardSuffix(board);
}

std::string indexFileName(const RunContext& ctx, int16_t board) {
  return ctx.settings.baseDir + "MData." + boardSuffix(board);
}

void openBase(RunContext& ctx, int reportLevel) {
  inReportForm(ReportForm::groupB, [&] {
    ctx.baseCount = 0;
    host::File index;
    passOver(ctx, index.open(ctx.fs.resolve(indexFileName(ctx, ctx.settings.netBoard)), host::OpenMode::readWrite));
    int64_t length = index.length();
    index.close();
    if (length == 0) {
      if (reportLevel < 2) say(ctx, "KOMB Message Base is empty.");
      return;
    }
    ctx.baseCount = roundToInt16(recordsIn(length));
    if (reportLevel == 0)
      say(ctx, "KOMB Message Base contains " + digits(ctx.baseCount) + " messages.");
  });
}

BoardSession::BoardSession(RunContext& ctx, int16_t board) : ctx_(ctx) {
  ctx_.boardFiles = BoardFiles{};
  ctx_.boardFiles.board = board;
  ctx_.boardFiles.active = true;
}

// Closes the files and forgets what was read.
BoardSession::~BoardSession() { ctx_.boardFiles = BoardFiles{}; }

namespace {

host::File& sessionFile(RunContext& ctx, int16_t board, host::File BoardFiles::*which, host::File& local,
                        const std::string& name) {
  bool inSession = ctx.boardFiles.active && ctx.boardFiles.board == board;
  host::File& file = inSession ? ctx.boardFiles.*which : local;
  if (!file.isOpen()) passOver(ctx, file.open(ctx.fs.resolve(name), host::OpenMode::readWrite));
  return file;
}

}  // namespace

host::File& boardTextFile(RunContext& ctx, int16_t board, host::File& local) {
  return sessionFile(ctx, board, &BoardFiles::text, local, textFileName(ctx, board));
}

void appendToBase(RunContext& ctx, int16_t board, std::string_view text, BaseRecord& rec) {
  inReportForm(ReportForm::groupB, [&] {
    host::File localText, localIndex;
    host::File& textFile = boardTextFile(ctx, board, localText);
    int64_t position = textFile.length() + 1;
    textFile.writeAt(position - 1, text.data(), text.size());
    rec.textLength = static_cast<int16_t>(text.size());
    rec.textStart = static_cast<int32_t>(position);
    localText.close();

    host::File& index = sessionFile(ctx, board, &BoardFiles::index, localIndex, indexFileName(ctx, board));
    // A partial record at the end is overwritten or completed, so the
    // index holds whole records again after the append.
    double whole = recordsIn(index.length());
    RecordBytes bytes = encodeRecord(rec);
    index.writeAt(static_cast<int64_t>(whole) * static_cast<int64_t>(recordSize), bytes.data(), bytes.size());
  });
}

void BaseIndex::open(RunContext& ctx, int16_t board) {
  blockFirst_ = 0;
  inReportForm(ReportForm::groupB, [&] {
    passOver(ctx, file_.open(ctx.fs.resolve(indexFileName(ctx, board)), host::OpenMode::readWrite));
  });
}

BaseRecord BaseIndex::read(int n) const {
  int inBlock = n - blockFirst_;
  if (blockFirst_ == 0 || inBlock < 0 || inBlock >= blockRecords) {
    block_.assign(static_cast<std::size_t>(blockRecords) * recordSize, '\0');
    std::size_t got =
        file_.readSomeAt(static_cast<int64_t>(n - 1) * static_cast<int64_t>(recordSize), block_.data(), block_.size());
    // Bytes beyond the end of the index read as 0.
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(got), block_.end(), '\0');
    blockFirst_ = n;
    inBlock = 0;
  }
  RecordBytes bytes;
  std::memcpy(bytes.data(), block_.data() + static_cast<std::size_t>(inBlock) * recordSize, recordSize);
  return decodeRecord(bytes);
}

void BaseIndex::rewriteFlags(int n, const BaseRecord& rec) {
  uint8_t flags[2] = {rec.statusFlags, rec.attributeFlags};
  file_.writeAt(static_cast<int64_t>(n - 1) * static_cast<int64_t>(recordSize) + record::statusFlags, flags, 2);
  int inBlock = n - blockFirst_;
  if (blockFirst_ != 0 && inBlock >= 0 && inBlock < blockRecords)
    std::memcpy(block_.data() + static_cast<std::size_t>(inBlock) * recordSize + record::statusFlags, flags, 2);
}

std::string readBaseText(const host::File& textFile, int32_t textStart, int16_t textLength) {
  if (textStart < 1 || textLength <= 0) return {};
  std::string text(static_cast<std::size_t>(textLength), '\0');
  text.resize(textFile.readSomeAt(textStart - 1, text.data(), text.size()));
  return text;
}

std::string readBaseText(BoardFiles& files, int32_t textStart, int16_t textLength) {
  constexpr std::size_t blockSize = 65536;
  if (textStart < 1 || textLength <= 0) return {};
  const int64_t offset = textStart - 1;
  const auto length = static_cast<std::size_t>(textLength);
  auto& block = files.textBlock;
  const int64_t blockEnd = files.textBlockStart + static_cast<int64_t>(block.size());
  if (offset < files.textBlockStart || offset + static_cast<int64_t>(length) > blockEnd) {
    block.assign(std::max(blockSize, length), '\0');
    block.resize(files.text.readSomeAt(offset, block.data(), block.size()));
    files.textBlockStart = offset;
  }
  const int64_t from = offset - files.textBlockStart;
  if (from >= static_cast<int64_t>(block.size())) return {};
  return block.substr(static_cast<std::size_t>(from), length);
}

bool readBoardText(RunContext& ctx, int16_t board, const BaseRecord& rec, std::string& text) {
  host::File local;
  host::File& textFile = boardTextFile(ctx, board, local);
  if (&textFile == &local) {
    if (textFile.length() == 0) return false;
    text = readBaseText(textFile, rec.textStart, rec.textLength);
    return true;
  }
  // The text file only grows: once it held text, it need not be measured again.
  if (!ctx.boardFiles.textNonEmpty) {
    if (textFile.length() == 0) return false;
    ctx.boardFiles.textNonEmpty = true;
  }
  text = readBaseText(ctx.boardFiles, rec.textStart, rec.textLength);
  return true;
}

}  // namespace truvel
