// What a run killed or cut short during a directory's export left behind:
// its batch's intent and its request's intent, settled before the
// directory is exported again, so that no message or request line goes
// out twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "export/scan_board.h"
#include "formats/mail_directory.h"

namespace truvel {

namespace host {
class DirectoryHandle;
class FileSystem;
}  // namespace host
class Output;

/// The directory being exported, its board and the run's means.
struct ExportRecovery {
  const MailDirectory& job;
  const ScanSettings& settings;
  Board& board;
  int32_t count;  // records on the board
  host::FileSystem& fs;
  Output& out;
};

/// Settles the dead run's intents in the directory: a waiting record whose
/// message is there under the name its batch's intent planned, with the
/// planned bytes, is marked sent (and the index flushed); a request's
/// message whose lines never reached the list is taken back, so that both
/// go out once. An intent that is not a regular file is left alone, with a
/// line. True when the request intent waits for its node (busy), so that
/// no other request of the directory may take its place this run.
/// Failures that are not passed over are thrown.
bool recoverDeadExport(const ExportRecovery& r);

/// The bytes of a small intent file in `dir`: nothing when there is none
/// or it is torn by its size; `notRegular` is set when something else
/// takes its name.
std::optional<std::string> readIntentFile(const host::DirectoryHandle& dir, const char* name, bool& notRegular);

/// True when `dir` holds a regular file `name` (a bare n.msg name) whose
/// bytes have that hash (and that size, when given).
bool messageThere(const host::DirectoryHandle& dir, const std::string& name, uint64_t hash,
                  std::optional<int64_t> size = std::nullopt);

}  // namespace truvel
