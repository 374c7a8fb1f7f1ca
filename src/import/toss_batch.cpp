/*
 * Works out in memory where a batch's texts and records go and which sources it gives up, so that
 * the caller can write the intent before the records.
 */
#include "import/toss_batch.h"

namespace truvel {

BatchPlan planBatch(const std::vector<BatchMessage>& messages, int16_t board, int64_t textStart, int64_t recordsAt,
                    bool noKill) {
  BatchPlan plan;
  plan.place.board = board;
  plan.place.at = recordsAt;
  plan.place.count = static_cast<int64_t>(messages.size());
  plan.place.textStart = textStart;
  // Messages must come in the order of the joined text: from 1000, lengths 300 and 200 give starts
  // 1000 and 1300 and textEnd 1500.
  int64_t at = textStart;
  for (const BatchMessage& m : messages) {
    BaseRecord record = m.record;
    // Neither cast checks its range; the caller keeps positions within 32 bits and lengths within
    // 16.
    record.textStart = static_cast<int32_t>(at);
    record.textLength = static_cast<int16_t>(m.textLength);
    at += static_cast<int64_t>(m.textLength);
    const RecordBytes bytes = encodeRecord(record);
    plan.records.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    plan.place.records.push_back(bytes);
    // With noKill, a dead run's uncut claim gets no entry, as dispose renames it back.
    if (!m.claimed.empty() && (m.textCut || !noKill))
      plan.entries.push_back(IntentEntry{.name = m.name,
                                         .claim = m.claimed,
                                         .cut = m.textCut,
                                         .size = m.size,
                                         .read = m.read,
                                         .hash = m.hash,
                                         .board = board,
                                         .textStart = record.textStart,
                                         .textLength = record.textLength});
  }
  plan.place.textEnd = at;
  return plan;
}

}  // namespace truvel
