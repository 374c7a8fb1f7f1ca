// --post: one message from the sysop onto a board, waiting to be sent, as
// a board user's message waits; its text comes from standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/message_base.h"
#include "host/clock.h"

namespace truvel {

struct BoardCommandLine;
struct RunHost;

// A posted text may hold this many bytes once its lines end in CR LF.
inline constexpr std::size_t postedTextLimit = 16384;

// What a post puts into its record, from the command line and the node.
struct PostFields {
  std::string from, to, subject;
  int16_t destNet = 0, destNode = 0;  // netmail's address; 0 for echomail
  int16_t origNet = 0, origNode = 0;  // this system, from KOMBPARM.KMB
  bool echo = false;
  bool request = false;
};

/// The text with every line end (LF, CR LF or a CR alone) made CR LF, as
/// the board stores its lines; an empty text is one empty line.
std::string boardLineEnds(std::string_view text);

/// The record of a post, entered and dated `now`, waiting to be sent as a
/// board user's message waits (netmail: pending and network; echomail:
/// echo pending), with the file-request bit when asked; its text not
/// placed yet. The names and subject must fit their fields.
BaseRecord postedRecord(const PostFields& fields, const host::ClockReading& now);

/// Posts the message the command line describes; returns the exit status:
/// 0 posted and on stable storage, 2 a usage error (nothing written), 3 a
/// full board or text file (nothing written), 1 a node without an address
/// or base directory. A fatal failure is thrown for the caller to report.
int postMessage(RunHost& host, const BoardCommandLine& line);

}  // namespace truvel
