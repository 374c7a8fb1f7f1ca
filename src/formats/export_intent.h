// The intent of an export batch: written (and flushed) into the message
// directory after the batch's files are on stable storage and before the
// first of them gets its name, and removed at the end of the directory. A
// run that finds one left behind marks sent the records whose file is
// there under the planned name with the planned bytes, so that none of
// them goes out twice.
//
// The file is text, fields separated by a TAB, each line ending in LF:
//
//   line      fields
//   first     "export", the board
//   messages  record (from 1), name (a bare n.msg name), size in bytes,
//             hash (messageHash of the file's bytes, 16 hex digits)
//   last      "end <count> <hash>" (count: the message lines; see toss_intent.h)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

/// The intent's name in a message directory; a dot name, which no listing
/// of messages takes.
inline constexpr const char* exportIntentName = ".truvel-export.intent";

struct ExportIntentEntry {
  int32_t record = 0;
  std::string name;
  int64_t size = 0;
  uint64_t hash = 0;
};

struct ExportIntent {
  int16_t board = 0;
  std::vector<ExportIntentEntry> entries;
};

std::string encodeExportIntent(const ExportIntent& intent);

/// What an intent holds; nothing when the bytes are not a whole intent
/// (empty, torn or damaged) or an entry's name is not a bare n.msg name.
std::optional<ExportIntent> decodeExportIntent(std::string_view bytes);

/// The hash the export's intents give a stored message: FNV-1a 64 over its
/// bytes taken as 64-bit little-endian words (the last one filled up with
/// zeros), then over its length as one more word. A word a step keeps it
/// cheap beside the writing of the file.
uint64_t messageHash(std::string_view bytes);

/// True for "12.msg" (digits, then ".msg" in any case): the only names the
/// export gives, so the only ones an intent may make a run look at.
bool bareMessageName(std::string_view name);

}  // namespace truvel
