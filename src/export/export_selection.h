// Which board records the export takes, whether one is still the record
// it read ahead, and the bits that mark one sent.
#pragma once

#include "formats/message_base.h"

namespace truvel {

/// True when `now` (read under the board lock) is still the record
/// `before` was written from: the same text, names, address, attributes
/// and the status bits that select it (so one that waited still waits,
/// neither killed nor sent meanwhile).
bool unchangedSince(const BaseRecord& before, const BaseRecord& now);

/// Netmail selection: pending and network flags, not killed.
bool netmailWaiting(const BaseRecord& rec);
/// Echomail selection: echo pending, not killed.
bool echomailWaiting(const BaseRecord& rec);
/// The selection of the scan the record is in.
inline bool waitingForExport(const BaseRecord& rec, bool echo) {
  return echo ? echomailWaiting(rec) : netmailWaiting(rec);
}

/// How a record read ahead goes out: not at all (not waiting), in the batch
/// being gathered, or in a batch of its own (a file request, so that its
/// node's busy flag is held for that message alone).
enum class ExportSelection { notWaiting, inBatch, ownBatch };
ExportSelection selectForExport(const BaseRecord& rec, bool echo);

/// The bits the export owns, changed on the board's current copy of a sent
/// record: sent set, killed when kill-sent asks for it, the pending flags
/// cleared. Every other bit stays as the board left it.
void markExported(BaseRecord& rec, bool echo);

}  // namespace truvel
