#include "export/export_recovery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "export/export_lines.h"
#include "export/export_selection.h"
#include "export/file_request.h"
#include "export/request_recovery.h"
#include "export/stored_message_out.h"
#include "formats/export_intent.h"
#include "formats/message_base.h"
#include "formats/toss_intent.h"
#include "host/file.h"
#include "host/file_system.h"
#include "report/output.h"

namespace truvel {

namespace {

// More than a stored message can hold: a longer file is none of ours.
constexpr int64_t messageLimit = int64_t{1} << 20;

// True when the record, as it is now, still gives the message the intent
// planned: the file there is that record's, not an older or other one.
bool recordGives(const ExportRecovery& r, const BaseRecord& rec, uint64_t hash) {
  const auto bytes = storedMessageBytes(r.board, rec, r.job.echo, r.settings.allowPrivateEcho);
  return bytes && messageHash(*bytes) == hash;
}

}  // namespace

std::optional<std::string> readIntentFile(const host::DirectoryHandle& dir, const char* name, bool& notRegular) {
  host::File file;
  switch (file.openListed(dir, name)) {
    case host::File::Listed::gone:
      return std::nullopt;
    case host::File::Listed::notRegular:
      notRegular = true;
      return std::nullopt;
    case host::File::Listed::opened:
      break;
  }
  return file.readSome(0, std::min(file.lengthAtOpen(), intentSizeLimit));
}

bool messageThere(const host::DirectoryHandle& dir, const std::string& name, uint64_t hash,
                  std::optional<int64_t> size) {
  if (!bareMessageName(name)) return false;
  host::File file;
  if (file.openListed(dir, name) != host::File::Listed::opened || file.lengthAtOpen() > messageLimit ||
      (size && file.lengthAtOpen() != *size))
    return false;
  const std::string bytes = file.readSome(0, file.lengthAtOpen());
  return static_cast<int64_t>(bytes.size()) == file.lengthAtOpen() && messageHash(bytes) == hash;
}

namespace {

// The records of a dead run's batch whose message is there under its
// planned name, as read when found; a message whose request lines never
// reached the list is taken back instead.
std::vector<std::pair<int, BaseRecord>> foundOut(const ExportRecovery& r, const host::DirectoryHandle& dir,
                                                 const ExportIntent& intent,
                                                 const std::optional<RequestIntent>& request, bool requestLeftAlone) {
  std::vector<std::pair<int, BaseRecord>> found;
  for (const ExportIntentEntry& e : intent.entries) {
    if (e.record < 1 || e.record > r.count) continue;
    const BaseRecord rec = r.board.readRecord(e.record);
    if (!waitingForExport(rec, r.job.echo) || !recordGives(r, rec, e.hash) ||
        !messageThere(dir, e.name, e.hash, e.size))
      continue;
    if (!sendsRequestLines(rec, r.settings.outboundDir)) {
      found.emplace_back(e.record, rec);
    } else if (!requestLeftAlone && !(request && request->record == e.record)) {
      // Crash model E11: its lines never reached the list (they follow
      // the request intent's flush): the message is taken back, and both
      // go out once with this run.
      (void)dir.remove(e.name);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              found.end());
  return found;
}

// Crash model E10: out, but not marked: marked now, not sent again, unless
// the board changed the record since it was found there.
void markFound(const ExportRecovery& r, const std::vector<std::pair<int, BaseRecord>>& found) {
  if (found.empty()) return;
  std::vector<int> numbers;
  numbers.reserve(found.size());
  for (const auto& f : found) numbers.push_back(f.first);
  std::size_t k = 0;
  r.board.rewriteCurrent(numbers, [&](BaseRecord& current) {
    if (unchangedSince(found[k++].second, current)) markExported(current, r.job.echo);
  });
  r.board.flushRecords();
}

}  // namespace

bool recoverDeadExport(const ExportRecovery& r) {
  host::DirectoryHandle dir;
  if (!dir.open(host::toHostPath(r.job.directory)).done()) return false;
  bool exportLeftAlone = false, requestLeftAlone = false;
  const std::optional<std::string> bytes = readIntentFile(dir, exportIntentName, exportLeftAlone);
  if (exportLeftAlone) sayLeftAlone(r.job.directory, exportIntentName, r.out);
  const std::optional<RequestIntent> request = readDeadRequest(r, dir, requestLeftAlone);
  // A torn intent was never relied on: no name is made before its flush.
  const std::optional<ExportIntent> intent = bytes ? decodeExportIntent(*bytes) : std::nullopt;
  if (intent && intent->board == r.job.board) markFound(r, foundOut(r, dir, *intent, request, requestLeftAlone));
  const bool requestWaits = request && !finishDeadRequest(r, dir, *request);
  if (bytes) (void)dir.remove(exportIntentName);
  return requestWaits;
}

}  // namespace truvel
