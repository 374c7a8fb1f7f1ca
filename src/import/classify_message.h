// What the toss does with one stored message, decided from what was read
// of it alone: the netmail and echomail rules, how much of a file to read,
// and the verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/stored_message.h"
#include "import/prepare_message.h"

namespace truvel {

namespace host {
class File;
}  // namespace host

// A file's text may have this many bytes (netmail: the text; echomail: the
// whole file); the rest is cut, and the file kept under a backup name.
inline constexpr int64_t lengthLimit = 16384;

// Everything that tells the netmail toss from the echomail toss.
struct TossRules {
  // Files of this size or less hold no message: netmail leaves them alone,
  // echomail deletes them (even with -D).
  int64_t nearEmpty;
  bool deleteNearEmpty;
  // The limit of 16384 bytes counts the text (netmail) or the whole file.
  bool limitCountsHeader;
  // Netmail's text gets a NUL after it before it is converted.
  bool appendNul;
  // Netmail takes only what is this system's (netmailIsOurs).
  bool addressedOnly;
  // Echomail removes another processor's high-water mark unread.
  bool removeHighWaterMark;
  // Echomail leaves our own exports (Local) for the packer.
  bool leaveLocal;
  // Netmail logs a cut text before the file is read, echomail after.
  bool logCutBeforeRead;
};

inline constexpr TossRules netmailRules{.nearEmpty = static_cast<int64_t>(headerSize),
                                        .deleteNearEmpty = false,
                                        .limitCountsHeader = false,
                                        .appendNul = true,
                                        .addressedOnly = true,
                                        .removeHighWaterMark = false,
                                        .leaveLocal = false,
                                        .logCutBeforeRead = true};
inline constexpr TossRules echomailRules{.nearEmpty = 192,
                                         .deleteNearEmpty = true,
                                         .limitCountsHeader = true,
                                         .appendNul = false,
                                         .addressedOnly = false,
                                         .removeHighWaterMark = true,
                                         .leaveLocal = true,
                                         .logCutBeforeRead = false};

// How much of a file of some size the toss reads before it decides.
struct ReadPlan {
  enum class Part {
    nothing,    // near-empty, and nothing in it can change the verdict
    attribute,  // near-empty: the attribute word alone (our own Local export waits)
    message,    // the header and `textBytes` of text
  };
  Part part = Part::nothing;
  int64_t textBytes = 0;
  bool textCut = false;  // the text is longer than the limit
};

/// What to read of a file of `size` bytes under `rules`.
ReadPlan planRead(int64_t size, const TossRules& rules);

/// What a read as planned gave: the header (only its attribute word after
/// an attribute read, nothing after none) and the text after it, with the
/// NUL the rules add.
struct PlannedRead {
  MessageHeader header;
  std::string text;
  int64_t read = 0;   // bytes read: header and text
  uint64_t hash = 0;  // with `hashed`: FNV-1a 64 of those bytes (contentHash)
};
/// Reads what `plan` says of the open stored message `file`; `hashed`
/// asks for the hash of what was read. Failures of the reads are thrown.
PlannedRead readPlanned(const host::File& file, const ReadPlan& plan, const TossRules& rules, bool hashed);

enum class TossVerdict {
  leave,         // not for this toss (not ours, our own export, netmail's near-empty file): left as it is
  removeUnread,  // holds no message (near-empty, a high-water mark): removed
  toss,          // onto the board, the source disposed of
  tossCut,       // onto the board cut to the limit, the source kept under a backup name
};

/// The verdict on a file of `size` bytes whose header and text were read
/// as planRead asks (for a near-empty file, the header holds only the
/// attribute word, or nothing; netmail's text with its NUL appended).
TossVerdict classify(const MessageHeader& header, std::string_view text, int64_t size, const TossRules& rules,
                     const TossSettings& settings);

}  // namespace truvel
