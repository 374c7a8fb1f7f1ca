// The plan of one toss batch: what its writes put where, decided before
// any of them is made (the order of the writes is in run/crash_model.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/message_base.h"
#include "formats/toss_intent.h"

namespace truvel {

// What the plan needs of one message taken into the batch.
struct BatchMessage {
  std::string name;     // as listed
  std::string claimed;  // its claim; empty when -D keeps it under its name
  bool textCut = false;
  int64_t size = 0;   // the file's length
  int64_t read = 0;   // the bytes read of it
  uint64_t hash = 0;  // of those bytes
  BaseRecord record;  // its text not placed yet
  std::size_t textLength = 0;
};

struct BatchPlan {
  std::string records;               // the records' bytes, one after another
  std::vector<IntentEntry> entries;  // one for each source the batch gives up
  IntentRecords place;               // where the records go, for the intent
};

/// The batch's records, their texts placed one after another from textStart
/// `textStart`, to go to MData.NNN of `board` at byte `recordsAt`; an intent
/// entry for each message whose source is given up: one claimed, whose text
/// was cut or whose source -D (`noKill`) does not keep.
BatchPlan planBatch(const std::vector<BatchMessage>& messages, int16_t board, int64_t textStart, int64_t recordsAt,
                    bool noKill);

}  // namespace truvel
