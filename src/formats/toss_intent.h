// The intent of a toss batch: written (and flushed) into the message
// directory after the batch's texts are on stable storage and before its
// records are appended, and emptied once its sources are given up. A run
// that finds one left behind learns from it which of a dead run's messages
// reached their board, so that none is tossed twice.
//
// The file is text, one line per message whose source the batch gives up,
// fields separated by a TAB (no DOS name holds one), ending in LF:
//
//   field       meaning
//   name        the message's name as listed
//   claim       the claim it was renamed to while tossed
//   cut         1 when its text was cut (the source goes to a backup name), else 0
//   size        the file's length in bytes when read
//   read        how many bytes of it were read (header and text)
//   hash        FNV-1a 64 of those bytes, 16 hex digits
//   board       the board it went to
//   textStart   its record's textStart
//   textLength  its record's textLength
//
// A line "records", board, at, count, hash (TAB-separated) may come first:
// the batch's records were to go to MData.NNN at byte `at`, `count` of
// them, whose bytes (but the flag bytes, which the board may change) have
// that FNV-1a 64 hash (16 hex digits); it lets the next run find an append
// that a power cut tore.
//
// and a last line "end <count> <hash>" (count: the message lines) (the FNV-1a 64 of every byte before
// it), so that a file torn by a cut during its write is known as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  uint64_t hash = 0;  // of their bytes
};

struct Intent {
  std::vector<IntentEntry> entries;
  std::optional<IntentRecords> records;
};

/// FNV-1a 64 of the bytes, continuing from `seed`.
uint64_t contentHash(std::string_view bytes, uint64_t seed = 0xcbf29ce484222325ull);
/// A hash as the intents write it: 16 lower-case hex digits.
std::string hashText(uint64_t hash);

/// `body` (lines, each ending in LF) followed by the last line that seals
/// it: "end <count> <hash>".
std::string sealIntent(std::string body, std::size_t count);
/// The body of sealed bytes and its count; nothing when the bytes are not
/// whole (empty, torn or damaged).
std::optional<std::string_view> sealedBody(std::string_view bytes, std::size_t& count);

std::string encodeIntent(const std::vector<IntentEntry>& entries,
                         const std::optional<IntentRecords>& records = std::nullopt);

/// What an intent holds; nothing when the bytes are not a whole intent
/// (empty, torn or damaged), which a run treats as no intent at all.
std::optional<Intent> decodeIntent(std::string_view bytes);

}  // namespace truvel
