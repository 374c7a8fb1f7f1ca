// The pieces of one waiting base message going out as a new stored
// message: its bytes, its lines, its file written before it has a name,
// the name, and the bits of its record that say it went.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "host/file.h"

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host
class Output;

// The settings a scan works with, read-only for the run.
struct ScanSettings {
  std::string baseDir;            // empty or ending in a separator
  std::string outboundDir;        // request lists; empty for none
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
  /// The paths the next `count` messages get (fewer where the numbers run
  /// out), from the last one handed out up, as nextFree would hand them
  /// out if nothing else took a name meanwhile.
  std::vector<std::string> ahead(std::size_t count);

 private:
  host::FileSystem& fs_;
  std::string directory_;
  int16_t number_ = 2;
};

/// The header for a record, with the netmail or echomail attribute rules.
MessageHeader buildHeader(const BaseRecord& rec, bool echo, bool allowPrivateEcho);

/// CR LF pairs become CR (a CR followed by several LFs loses them all).
std::string exportText(std::string_view baseText);

/// The stored message of a record, header and text as they go out; nothing
/// when the board's text file is empty (the record is announced, counted
/// and left as it was).
std::optional<std::string> storedMessageBytes(Board& board, const BaseRecord& rec, bool echo, bool allowPrivateEcho);

/// The console and log lines that announce record n going out as `fileName`.
void announceExport(int n, const BaseRecord& rec, bool echo, const std::string& fileName, Output& out);

/// "250/7 is busy", shown and logged: the node's mailer holds its request list.
void sayBusy(const BaseRecord& rec, Output& out);

/// "DIRNAME is not a regular file; left alone.", for the sysop (exit 3):
/// a link, a directory or anything else where a file of ours should be.
void sayLeftAlone(const std::string& directory, const std::string& name, Output& out);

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

/// A stored message written in full before it has its name: a file
/// without a name where the file system has them, a dot-named temporary
/// elsewhere. What is not published is discarded with it.
class UnpublishedMessage {
 public:
  UnpublishedMessage(host::FileSystem& fs, std::string directory) : fs_(fs), directory_(std::move(directory)) {}
  ~UnpublishedMessage() { discard(); }
  UnpublishedMessage(const UnpublishedMessage&) = delete;
  UnpublishedMessage& operator=(const UnpublishedMessage&) = delete;

  /// Writes the contents; `named` asks for the temporary at once (the file
  /// system has been found to give unnamed files no name). Failures are thrown.
  void write(const std::string& contents, bool named);
  bool named() const { return !temp_.empty(); }

  enum class Published { done, noNumber, gaveUp };
  /// Gives the file `fileName`, never over an existing file: a name taken
  /// since the free-name search moves it to the next free number (the name
  /// is updated). noNumber when no number is left; gaveUp after
  /// `publishTries` names in a row were found taken. Either way the file
  /// is discarded. A file the file system would not name after all is
  /// written again under a temporary, flushed before it is named.
  /// `beforeName` is told each name just before it is tried (so that the
  /// batch's intent can be made to name it first).
  Published publish(std::string& fileName, MessageNumbers& numbers, Output& out,
                    const std::function<void(const std::string&)>& beforeName);
  /// Closes the file; a temporary is removed.
  void discard();
  /// The file, open until discarded or closed with its batch's others.
  host::File& file() { return file_; }

 private:
  void writeNamed();
  host::FileSystem& fs_;
  std::string directory_;
  host::File file_;
  std::string temp_;
};

/// How many names in a row may be found taken by the time the file is
/// published before the export gives up with a line for the sysop.
inline constexpr int publishTries = 64;

}  // namespace truvel
