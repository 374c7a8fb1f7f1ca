// One waiting base message out as a new stored message, and its record
// marked sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/message_base.h"
#include "formats/stored_message.h"

namespace truvel {

namespace host {
class FileSystem;
class Output;
}  // namespace host

// The settings a scan works with, read-only for the run.
struct ScanSettings {
  std::string baseDir;      // empty or ending in a separator
  std::string outboundDir;  // request lists; empty for none
  bool allowPrivateEcho = false;  // -R
};

/// The lowest free message numbers of a directory, from 2 up (1.msg is a
/// tosser's high-water mark), as the directory's listing shows them.
class MessageNumbers {
 public:
  MessageNumbers(host::FileSystem& fs, std::string directory) : fs_(fs), directory_(std::move(directory)) {}
  /// The path of the lowest free number from the last one handed out up;
  /// false when every number up to 32767 is taken.
  bool nextFree(std::string& path);

 private:
  host::FileSystem& fs_;
  std::string directory_;
  int16_t number_ = 2;
};

/// The header for a record, with the netmail or echomail attribute rules.
MessageHeader buildHeader(const BaseRecord& rec, bool echo, bool allowPrivateEcho);

/// CR LF pairs become CR (a CR followed by several LFs loses them all).
std::string exportText(std::string_view baseText);

enum class ExportOutcome {
  written,   // the stored message is out and the record marked sent
  noText,    // the board's text file is empty: nothing written, the record as it was
  busy,      // the destination's mailer session holds its request list: the record waits
  noNumber,  // every number was taken: nothing written, the record as it was
};

/// Writes record n of `board` into `directory` under `fileName` (moving
/// to the next free number should that one be taken meanwhile; the name
/// is updated to the one written), with its file request, and rewrites the
/// record's flags. Failures other than the outcomes are thrown.
ExportOutcome writeStoredMessage(Board& board, int n, BaseRecord& rec, const std::string& directory, bool echo,
                                 std::string& fileName, MessageNumbers& numbers, const ScanSettings& settings,
                                 host::FileSystem& fs, host::Output& out);

}  // namespace truvel
