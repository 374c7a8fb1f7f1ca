/*
 * Exports the netmail board's waiting messages by handing exportSelected a test for each record,
 * between opening and closing the board's index.
 */
#include "export/netmail_export.h"

#include "export/scan_board.h"
#include "formats/message_base.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

namespace {

bool netmailWaiting(const BaseRecord& rec) {
  // Pending and network set with killed clear passes; a killed record fails even while still
  // pending.
  return testBit(rec.statusFlags, flagNetPending) && testBit(rec.statusFlags, flagNetwork) &&
         !testBit(rec.statusFlags, flagKilled);
}

}  // namespace

void exportNetmail(RunContext& ctx) {
  ctx.echoMode = false;
  say(ctx, "Exporting Net Mail from board #" + digits(ctx.settings.netBoard) + "...");
  openBase(ctx, 0);
  // With no records, this returns before the index is opened, so no closing count is said.
  if (ctx.baseCount == 0) return;
  BaseIndex index;
  index.open(ctx, ctx.settings.netBoard);
  int16_t exportedCount = exportSelected(ctx, index, ctx.baseCount, netmailWaiting);
  index.close();
  say(ctx, digits(exportedCount) + " message(s) exported.");
}

}  // namespace truvel
