#include "import/toss_recovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "host/file.h"
#include "host/file_system.h"

namespace truvel {

namespace {

constexpr auto wholeRecord = static_cast<int64_t>(recordSize);

// A record's text, which names it: a text is placed only at the end of
// MBase.NNN, so no other record points at the same bytes.
using Position = std::pair<int32_t, int16_t>;

Position positionOf(const RecordBytes& bytes) {
  const BaseRecord r = decodeRecord(bytes);
  return {r.textStart, r.textLength};
}

Position positionAt(std::string_view index, int64_t at) {
  RecordBytes bytes;
  std::memcpy(bytes.data(), index.data() + at, recordSize);
  return positionOf(bytes);
}

// True when the record at `at` has its text from `start` to before `end`.
bool pointsBetween(std::string_view index, int64_t at, int64_t start, int64_t end) {
  const int32_t textStart = positionAt(index, at).first;
  return textStart >= start && textStart < end;
}

// Each position a whole record of the index holds, with the first offset
// that holds it.
std::map<Position, int64_t> positions(std::string_view index) {
  std::map<Position, int64_t> found;
  for (int64_t at = 0; at + wholeRecord <= static_cast<int64_t>(index.size()); at += wholeRecord)
    found.emplace(positionAt(index, at), at);
  return found;
}

bool zeros(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// The texts the previous form's entries point at.
std::pair<int64_t, int64_t> entriesTexts(const std::vector<IntentEntry>& entries) {
  int64_t start = INT64_MAX, end = 0;
  for (const IntentEntry& e : entries) {
    start = std::min<int64_t>(start, e.textStart);
    end = std::max<int64_t>(end, int64_t{e.textStart} + e.textLength);
  }
  return {start, end};
}

RecordsRepair planPreviousForm(const IntentRecords& r, const std::vector<IntentEntry>& entries,
                               std::string_view index) {
  RecordsRepair repair;
  repair.indexLength = static_cast<int64_t>(index.size());
  if (r.at >= repair.indexLength || r.at % wholeRecord != 0) return repair;
  const std::string_view window = index.substr(static_cast<std::size_t>(r.at));
  if (window.size() >= static_cast<std::size_t>(r.count * wholeRecord) &&
      recordsHash(window.substr(0, static_cast<std::size_t>(r.count * wholeRecord))) == *r.hash)
    return repair;  // whole
  const auto [start, end] = entriesTexts(entries);
  for (int64_t at = r.at; at < repair.indexLength; at += wholeRecord) {
    const std::string_view place = index.substr(static_cast<std::size_t>(at), recordSize);
    const bool own = place.size() == recordSize && pointsBetween(index, at, start, end);
    if (!own && !zeros(place)) return repair;  // the board's: never cut
  }
  repair.cutBackTo = r.at;
  return repair;
}

// The file that still holds an entry's bytes: its claim, or its name.
bool holdsFile(const host::DirectoryHandle& dir, const std::string& name, const IntentEntry& entry) {
  host::File file;
  if (file.openListed(dir, name) != host::File::Listed::opened || file.lengthAtOpen() != entry.size ||
      entry.read > entry.size)
    return false;
  const std::string bytes = file.readSome(0, entry.read);
  return static_cast<int64_t>(bytes.size()) == entry.read && contentHash(bytes) == entry.hash;
}

std::string heldSource(const host::DirectoryHandle& dir, const IntentEntry& entry) {
  if (holdsFile(dir, entry.claim, entry)) return entry.claim;
  if (holdsFile(dir, entry.name, entry)) return entry.name;
  return {};
}

// Whether what a torn intent holds shows that none of its batch's records
// got to the board: only then may it be dropped.
bool reachedBoard(const Intent& torn, std::string_view index) {
  const IntentRecords& r = *torn.records;
  if (!r.hash) return pointsInto(index, r.textStart, r.textEnd);
  if (torn.entries.empty()) return static_cast<int64_t>(index.size()) > r.at;
  const auto [start, end] = entriesTexts(torn.entries);
  return pointsInto(index, start, end);
}

// Repairs the batch's records on its board (T10); the positions its index
// holds afterwards.
std::map<Position, int64_t> repairRecords(Board& board, const Intent& intent) {
  const IntentRecords& r = *intent.records;
  const std::string index = board.indexBytes();
  std::map<Position, int64_t> placed = positions(index);
  const RecordsRepair repair = planRecordsRepair(r, intent.entries, index);
  if (repair.cutBackTo && board.cutBackRecords(*repair.cutBackTo, repair.indexLength)) {  // T10
    board.flushRecords();
    std::erase_if(placed, [&](const auto& p) { return p.second >= *repair.cutBackTo; });
  }
  if (repair.fills.empty()) return placed;
  const std::size_t written = board.fillRecords(repair.fills);  // T10
  if (written > 0) board.flushRecords();
  for (std::size_t i = 0; i < written; ++i) placed.emplace(positionOf(repair.fills[i].bytes), repair.fills[i].at);
  return placed;
}

}  // namespace

bool pointsInto(std::string_view index, int64_t start, int64_t end) {
  for (int64_t at = 0; at + wholeRecord <= static_cast<int64_t>(index.size()); at += wholeRecord) {
    if (pointsBetween(index, at, start, end)) return true;
  }
  return false;
}

RecordsRepair planRecordsRepair(const IntentRecords& records, const std::vector<IntentEntry>& entries,
                                std::string_view index) {
  if (records.hash) return planPreviousForm(records, entries, index);
  RecordsRepair repair;
  repair.indexLength = static_cast<int64_t>(index.size());
  const std::map<Position, int64_t> placed = positions(index);
  // The batch went in one write: where one of its records is, all are.
  int64_t window = records.at;
  for (std::size_t i = 0; i < records.records.size(); ++i) {
    auto found = placed.find(positionOf(records.records[i]));
    if (found != placed.end()) {
      window = found->second - static_cast<int64_t>(i) * wholeRecord;
      break;
    }
  }
  int64_t end = repair.indexLength;
  for (std::size_t i = 0; i < records.records.size(); ++i) {
    if (placed.contains(positionOf(records.records[i]))) continue;
    const int64_t at = window + static_cast<int64_t>(i) * wholeRecord;
    if (at < 0 || at > end) break;
    const std::string_view place =
        at < repair.indexLength ? index.substr(static_cast<std::size_t>(at), recordSize) : std::string_view{};
    if (!placeTakes(place, records.records[i])) break;
    repair.fills.push_back(Board::RecordPlace{at, records.records[i]});
    end = std::max(end, at + wholeRecord);
  }
  return repair;
}

IntentFound recoverTossIntent(const host::DirectoryHandle& dir, host::FileSystem& fs, const std::string& baseDir) {
  host::File file;
  switch (file.openListed(dir, intentFileName)) {
    case host::File::Listed::gone:
      return {};
    case host::File::Listed::notRegular:
      return {.kind = IntentFound::Kind::notRegular, .finished = {}};
    case host::File::Listed::opened:
      break;
  }
  // Only a run holding the run lock writes an intent: whatever is found is
  // a dead run's.
  if (file.lengthAtOpen() > intentSizeLimit) return {.kind = IntentFound::Kind::damaged, .finished = {}};
  const std::string bytes = file.readSome(0, file.lengthAtOpen());
  file.close();
  const ReadIntent read = decodeIntent(bytes);
  IntentFound found{.kind = IntentFound::Kind::read, .finished = {}};
  switch (read.state) {
    case IntentState::empty:
      return found;  // emptied (T9): nothing to do
    case IntentState::damaged:
      return {.kind = IntentFound::Kind::damaged, .finished = {}};
    case IntentState::torn: {
      // Cut during its write (T4), so before any record relied on it,
      // unless the board says otherwise.
      if (!read.intent.records) return {.kind = IntentFound::Kind::damaged, .finished = {}};
      Board board(fs, baseDir, read.intent.records->board);
      if (reachedBoard(read.intent, board.indexBytes())) return {.kind = IntentFound::Kind::damaged, .finished = {}};
      return found;
    }
    case IntentState::whole:
      break;
  }
  std::map<int16_t, std::map<Position, int64_t>> boards;
  if (read.intent.records) {
    Board board(fs, baseDir, read.intent.records->board);
    boards[read.intent.records->board] = repairRecords(board, read.intent);
  }
  for (const IntentEntry& e : read.intent.entries) {
    auto placed = boards.find(e.board);
    if (placed == boards.end())
      placed = boards.emplace(e.board, positions(Board(fs, baseDir, e.board).indexBytes())).first;
    // A message not on its board is tossed again, from its claim or its
    // name, like any other.
    if (placed->second.contains(Position{e.textStart, e.textLength}))
      found.finished.push_back(FinishedSource{.entry = e, .source = heldSource(dir, e)});
  }
  return found;
}

}  // namespace truvel
