// File requests: a request message's subject becomes lines of the
// mailer's request list for the destination node, written under the
// node's busy flag, so that the mailer never sends (and deletes) a list
// that is being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host
class Output;

struct BaseRecord;

/// True when exporting the record appends request lines: it asks for
/// files, its subject names some and an outbound is set.
bool sendsRequestLines(const BaseRecord& rec, const std::string& outboundDir);

/// "00FA0007.REQ" for 250/7: net and node as four upper-case hex digits.
std::string requestListName(int16_t destNet, int16_t destNode);
/// "00fa0007.bsy": the mailer's busy flag of that node.
std::string busyFlagName(int16_t destNet, int16_t destNode);

/// True when a busy flag of the node lies in the outbound, in any case,
/// that is not a dead run's of ours: one made by a run of this board (this
/// run holds its run lock), or of a board whose run lock no live run holds
/// or that is gone, is removed on the way; one whose board's run lock
/// cannot be opened counts as busy, with a line. Anything there that is not
/// a regular file is left to open() to report.
bool nodeBusy(const std::string& outboundDir, int16_t destNet, int16_t destNode, Output& out);

/// The request of one record while it is written: the node's busy flag
/// held and the list open. The flag, when this created it, is removed when
/// the request ends, written or not.
class FileRequest {
 public:
  FileRequest() = default;
  ~FileRequest();
  FileRequest(const FileRequest&) = delete;
  FileRequest& operator=(const FileRequest&) = delete;

  enum class Opened { none, open, busy };
  /// For a record whose subject names files and with an outbound set: shows
  /// and logs the request, takes the node's busy flag and opens the list.
  /// none: nothing to request; busy: the mailer holds the node, or a link
  /// or something else not a regular file takes the flag's or the list's
  /// name (told to the sysop and left alone). An outbound or a list that
  /// cannot be opened otherwise is fatal.
  Opened open(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs, Output& out);
  /// Appends the lines and logs them; a write that fails part-way is cut
  /// back, then thrown. Closes the list; the flag is kept until this ends
  /// (destroyed), so that the mailer leaves the list alone until the
  /// record is marked.
  void append(Output& out);

  /// The list's name in the outbound, its length now and the lines as they
  /// are to be appended (after open).
  const std::string& listName() const { return listName_; }
  int64_t listLength() const { return list_.length(); }
  std::string linesText() const;

  /// Takes the node's busy flag for a dead run's request, quietly: open,
  /// busy (the mailer holds the node, or a name is not a regular file).
  Opened holdNode(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs, Output& out);
  /// With the node held: true when the list holds `lines` at byte
  /// `before`; otherwise a partial tail of them after `before` is cut back
  /// (and flushed), and false.
  bool linesThere(int64_t before, std::string_view lines);

 private:
  enum class Flag { taken, busy, notRegular };
  // Makes our flag for the node; the name left alone when not regular.
  Flag takeFlag(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs, std::string& leftAlone,
                Output& out);
  // What a flag under `name` settles: nothing when there is none (a dead
  // run's is removed), busy, or not regular (the name left alone).
  std::optional<Flag> flagFound(const std::string& outboundDir, const std::string& name, std::string& leftAlone,
                                Output& out);
  // The outbound opened and the node's flag taken; the list's name found.
  // busy with `leftAlone` set: a name that is not a regular file.
  Opened takeNode(const std::string& outboundDir, const BaseRecord& rec, host::FileSystem& fs, std::string& leftAlone,
                  Output& out);
  void end();
  std::vector<std::string> lines_;
  std::string listName_;
  host::DirectoryHandle outbound_;
  host::File list_;
  host::File flag_;       // our busy flag, while we hold it
  std::string flagPath_;  // its host path
};

}  // namespace truvel
