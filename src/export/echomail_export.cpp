/*
 * Exports one echo area: the area is selected, then its base and index are opened, and
 * exportSelected gets echomailWaiting as the test for which records go out.
 */
#include "export/echomail_export.h"

#include "export/scan_board.h"
#include "formats/areas_file.h"
#include "formats/message_base.h"
#include "import/echomail_import.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

namespace {

bool echomailWaiting(const BaseRecord& rec) {
  // A killed record is passed over even while its pending flag is still set.
  return testBit(rec.statusFlags, flagEchoPending) && !testBit(rec.statusFlags, flagKilled);
}

}  // namespace

void exportArea(RunContext& ctx, const AreaEntry& area) {
  std::string tag;
  selectArea(ctx, area, tag);
  say(ctx, "Exporting Echo Mail from Board #" + digits(ctx.settings.netBoard) + " (" + tag + ")");
  openBase(ctx, 0);
  BaseIndex index;
  index.open(ctx, ctx.settings.netBoard);
  int16_t exportedCount = exportSelected(ctx, index, ctx.baseCount, echomailWaiting);
  index.close();
  // An area with nothing waiting leaves no log line, only the announcement above.
  if (exportedCount > 0) {
    say(ctx, " ");
    say(ctx, digits(exportedCount) + " message(s) exported.");
    writeLog(ctx, "Exported " + digits(exportedCount) + " message(s) from " + tag + ".");
  }
}

}  // namespace truvel
