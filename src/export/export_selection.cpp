#include "export/export_selection.h"

#include <cstdint>

namespace truvel {

bool netmailWaiting(const BaseRecord& rec) {
  return testBit(rec.statusFlags, flagNetPending) && testBit(rec.statusFlags, flagNetwork) &&
         !testBit(rec.statusFlags, flagKilled);
}

bool echomailWaiting(const BaseRecord& rec) {
  return testBit(rec.statusFlags, flagEchoPending) && !testBit(rec.statusFlags, flagKilled);
}

ExportSelection selectForExport(const BaseRecord& rec, bool echo) {
  if (!waitingForExport(rec, echo)) return ExportSelection::notWaiting;
  return testBit(rec.attributeFlags, recordAttr::fileRequest) ? ExportSelection::ownBatch : ExportSelection::inBatch;
}

bool unchangedSince(const BaseRecord& before, const BaseRecord& now) {
  // The bits that select a record count, so one that waited still waits.
  // Everything the stored message and its request were made from; the
  // status bits the export does not read are the board's business.
  constexpr uint8_t readStatus =
      (1u << flagKilled) | (1u << flagNetPending) | (1u << flagNetwork) | (1u << flagPrivate) | (1u << flagEchoPending);
  RecordBytes a = encodeRecord(before), b = encodeRecord(now);
  a[record::statusFlags] &= readStatus;
  b[record::statusFlags] &= readStatus;
  return a == b;
}

void markExported(BaseRecord& rec, bool echo) {
  if (testBit(rec.attributeFlags, recordAttr::killSent)) rec.statusFlags = setBit(rec.statusFlags, flagKilled);
  rec.attributeFlags = setBit(rec.attributeFlags, recordAttr::sent);
  rec.statusFlags = clearBit(rec.statusFlags, flagNetPending);
  if (echo) rec.statusFlags = clearBit(rec.statusFlags, flagEchoPending);
}

}  // namespace truvel
