// The stored message a waiting base message becomes: its header and text,
// and its file, written in full before it has a name and then named.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/message_numbers.h"
#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "host/file.h"

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host
class Output;

/// The header for a record, with the netmail or echomail attribute rules.
MessageHeader buildHeader(const BaseRecord& rec, bool echo, bool allowPrivateEcho);

/// CR LF pairs become CR (a CR followed by several LFs loses them all).
std::string exportText(std::string_view baseText);

/// The stored message of a record, header and text as they go out; nothing
/// when the board's text file is empty (the record is announced, counted
/// and left as it was).
std::optional<std::string> storedMessageBytes(Board& board, const BaseRecord& rec, bool echo, bool allowPrivateEcho);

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
