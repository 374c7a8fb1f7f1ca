// The intent of a toss batch: written (and flushed) into the message
// directory after the batch's texts are on stable storage and before its
// records are appended, and emptied once its sources are given up. A run
// that finds one left behind learns from it which of a dead run's messages
// reached their board, so that none is tossed twice and no record of the
// board's is taken for one of the batch's.
//
// The file is text, fields separated by a TAB (no DOS name holds one),
// each line ending in LF. First the line of the batch's records:
//
//   field       meaning
//   "records"
//   board       the board they go to
//   at          the byte offset in MData.NNN they were to go to
//   count       how many
//   textStart   the first text's textStart: the batch's texts lie from it
//   textEnd     up to (not including) this position of MBase.NNN
//
// then `count` lines "record", the record's 177 bytes as 354 hex digits, in
// the order of the append; then one line per message whose source the
// batch gives up:
//
//   name        the message's name as listed (a bare *.MSG name)
//   claim       the claim it was renamed to while tossed (our claim form of the name)
//   cut         1 when its text was cut (the source goes to a backup name), else 0
//   size        the file's length in bytes when read
//   read        how many bytes of it were read (header and text)
//   hash        FNV-1a 64 of those bytes, 16 hex digits
//   board       the board it went to
//   textStart   its record's textStart
//   textLength  its record's textLength
//
// and a last line "end <count> <hash>" (count: the message lines; hash: the
// FNV-1a 64 of every byte before it), so that a file torn by a cut during
// its write is known as one.
//
// The previous release wrote the records line as "records", board, at,
// count and one FNV-1a 64 of all the records' bytes but their flag bytes,
// and no "record" lines; such a file is still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_base.h"

namespace truvel {

/// The intent's name in each message directory; a dot name, which no
/// listing of messages takes.
inline constexpr const char* intentFileName = ".truvel-toss.intent";

struct IntentEntry {
  std::string name;
  std::string claim;
  bool cut = false;
  int64_t size = 0;
  int64_t read = 0;
  uint64_t hash = 0;
  int16_t board = 0;
  int32_t textStart = 0;
  int16_t textLength = 0;
};

// Where a batch's records were to go, and what they were.
struct IntentRecords {
  int16_t board = 0;
  int64_t at = 0;     // byte offset in MData.NNN
  int64_t count = 0;  // records
  int64_t textStart = 0;
  int64_t textEnd = 0;
  std::vector<RecordBytes> records;  // as appended; empty in the previous form
  std::optional<uint64_t> hash;      // the previous form's recordsHash of them all
};

struct Intent {
  std::vector<IntentEntry> entries;
  std::optional<IntentRecords> records;
};

// What a file read as an intent turned out to be.
enum class IntentState {
  empty,    // nothing: an emptied intent
  whole,    // sealed and every line good
  torn,     // a prefix of one, without its last line: `intent` holds its whole lines
  damaged,  // anything else: sealed but failing, lines that do not read, names outside
};

struct ReadIntent {
  IntentState state = IntentState::empty;
  Intent intent;
};

/// FNV-1a 64 of the bytes, continuing from `seed`.
uint64_t contentHash(std::string_view bytes, uint64_t seed = 0xcbf29ce484222325ull);
/// The most bytes an intent (the toss's, the export's, the request's) is
/// written with, a batch's lines: a larger file is none of ours.
inline constexpr int64_t intentSizeLimit = int64_t{1} << 20;

/// A hash as the intents write it: 16 lower-case hex digits.
std::string hashText(uint64_t hash);

/// A line of an intent (the toss's, the export's, the request's): its
/// fields, each but the last followed by a TAB, then LF.
std::string intentLine(std::initializer_list<std::string_view> fields);
/// The next field of an intent's line, taken off `rest` with its TAB.
std::string_view intentField(std::string_view& rest);

/// `body` (lines, each ending in LF) followed by the last line that seals
/// it: "end <count> <hash>".
std::string sealIntent(std::string body, std::size_t count);
/// The body of sealed bytes and its count; nothing when the bytes are not
/// whole (empty, torn or damaged).
std::optional<std::string_view> sealedBody(std::string_view bytes, std::size_t& count);

std::string encodeIntent(const std::vector<IntentEntry>& entries, const IntentRecords& records);

/// What the bytes of an intent hold, and whether they are whole, torn or
/// damaged; an entry whose name is not a bare *.MSG name, or whose claim is
/// not our claim form of that name, makes the file damaged.
ReadIntent decodeIntent(std::string_view bytes);

}  // namespace truvel
