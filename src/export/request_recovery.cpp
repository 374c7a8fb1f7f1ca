#include "export/request_recovery.h"

#include <memory>
#include <string>

#include "export/export_lines.h"
#include "export/export_recovery.h"
#include "export/export_selection.h"
#include "export/file_request.h"
#include "formats/message_base.h"
#include "host/file.h"
#include "host/file_system.h"
#include "report/output.h"

namespace truvel {

std::optional<RequestIntent> readDeadRequest(const ExportRecovery& r, const host::DirectoryHandle& dir,
                                             bool& leftAlone) {
  const std::optional<std::string> bytes = readIntentFile(dir, requestIntentName, leftAlone);
  if (leftAlone) sayLeftAlone(r.job.directory, requestIntentName, r.out);
  if (!bytes) return std::nullopt;
  auto intent = decodeRequestIntent(*bytes);
  if (!intent || intent->board != r.job.board || intent->record < 1 || intent->record > r.count ||
      r.settings.outboundDir.empty()) {
    // A torn intent was never relied on: no line was appended after it.
    (void)dir.remove(requestIntentName);
    return std::nullopt;
  }
  return intent;
}

// Only a run holding the run lock writes a request intent, so whatever is
// found is a dead run's, and that run's busy flag kept the mailer off the
// list until the intent was removed: lines found at the place the intent
// gives are the ones it appended, after the message's name was stable.
bool finishDeadRequest(const ExportRecovery& r, const host::DirectoryHandle& dir, const RequestIntent& intent) {
  const BaseRecord rec = r.board.readRecord(intent.record);
  const bool waits = selectForExport(rec, r.job.echo) == ExportSelection::ownBatch;
  if (waits) {
    auto request = std::make_unique<FileRequest>();
    // Crash model R5: the node's flag first; with the node busy the
    // intent waits for a run that finds it free.
    if (request->holdNode(r.settings.outboundDir, rec, r.fs, r.out) != FileRequest::Opened::open) return false;
    if (request->linesThere(intent.before, intent.lines)) {
      // Crash model R6: the lines are there: the record is marked, not sent again.
      r.board.rewriteCurrent({intent.record}, [&](BaseRecord& current) {
        if (waitingForExport(current, r.job.echo)) markExported(current, r.job.echo);
      });
      r.board.flushRecords();
    } else if (intent.messageHash) {
      // Crash model R7: no line reached the list: the message, when it is
      // still there as written, is taken back, and both go out once.
      // Only by the name this directory's export gives: nothing elsewhere.
      std::string hostDir, bare;
      host::splitPath(host::toHostPath(intent.message), hostDir, bare);
      if (host::toHostPath(r.job.directory) + bare == host::toHostPath(intent.message) &&
          messageThere(dir, bare, *intent.messageHash))
        (void)dir.remove(bare);
    }
    request.reset();  // our flag goes once the record is marked
  } else {
    // Marked before the cut: the dead run's flag, if still there, goes.
    (void)nodeBusy(r.settings.outboundDir, rec.destNet, rec.destNode, r.out);
  }
  (void)dir.remove(requestIntentName);
  return true;
}

}  // namespace truvel
