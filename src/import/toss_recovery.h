// What the next run makes of a dead run's toss intent (the T steps of
// run/crash_model.h): the board is looked at, never taken on trust, before
// anything is written to it or given up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_base.h"
#include "formats/toss_intent.h"

namespace truvel {

namespace host {
class DirectoryHandle;
class FileSystem;
}  // namespace host

// What the batch's records need on the board as it is now.
struct RecordsRepair {
  std::vector<Board::RecordPlace> fills;  // missing records, each where its place takes it
  std::optional<int64_t> cutBackTo;       // the previous form: a torn append cut back
  int64_t indexLength = 0;                // as the plan found MData.NNN
};

/// What repairing a batch's records takes, `index` being MData.NNN's bytes
/// now. A record of the batch is on the board when a whole record points at
/// its text. The window is where the batch's first record found lies (at
/// the intent's place when none is): each missing record goes into its
/// place there when that holds only zeros, the record's own bytes or
/// nothing, up to the first place that holds anything else (the board's:
/// never written over; its messages are tossed again). The previous form
/// (no record bytes) writes nothing and cuts its torn append back only when
/// everything from its place to the end is its own records or zeros.
RecordsRepair planRecordsRepair(const IntentRecords& records, const std::vector<IntentEntry>& entries,
                                std::string_view index);

/// Whether a whole record of `index` points at a text from textStart
/// `start` up to (not including) `end`.
bool pointsInto(std::string_view index, int64_t start, int64_t end);

// A dead run's message that is on its board, and the file that still holds
// it (claim or name; empty when it was given up already).
struct FinishedSource {
  IntentEntry entry;
  std::string source;
};

struct IntentFound {
  enum class Kind {
    none,        // no intent, or one that needs nothing
    notRegular,  // something else under its name
    damaged,     // not to be acted on
    read,        // `finished` are to be given up, then the intent removed
  };
  Kind kind = Kind::none;
  std::vector<FinishedSource> finished;
};

/// Reads the intent of the directory open as `dir`. A whole one has its
/// batch's records repaired on `baseDir`'s board (and flushed); a torn one
/// is dropped when the board shows that none of its batch's records got
/// there, and is damaged otherwise. Returns what the caller gives up; a
/// failure on the board is fatal.
IntentFound recoverTossIntent(const host::DirectoryHandle& dir, host::FileSystem& fs, const std::string& baseDir);

}  // namespace truvel
