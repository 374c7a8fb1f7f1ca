// One stored message as the base is to keep it: its record, its converted
// text, and its console (and for netmail, log) line.
#pragma once

#include <string>

#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "host/clock.h"

namespace truvel {

class Output;

// The settings a toss works with, read-only for the run.
struct TossSettings {
  std::string baseDir;  // empty or ending in a separator
  int16_t ourZone = 0;  // 0 or below: not known
  int16_t ourNet = 0;
  int16_t ourNode = 0;
  std::string sysopName;
  std::string sysopAlias;
  bool noKill = false;      // -D
  bool keepSeenBy = false;  // -Z
  bool keepCtrlA = false;   // -L
};

struct TextOptions {
  bool echo = false;        // echomail rules apply
  bool keepSeenBy = false;  // -Z
  bool keepCtrlA = false;   // -L
};

// The text as the base keeps it: for echomail the SEEN-BY lines cut and
// control lines removed with the PATH part kept; LF and soft CR removed;
// trailing blanks removed.
std::string convertText(std::string text, const TextOptions& options);

/// The record for a header, before its text is placed, entered at `now`;
/// `echo` applies the echomail rules (no private flag).
BaseRecord buildRecord(const MessageHeader& header, bool echo, const TossSettings& settings,
                       const host::ClockReading& now);

// A message as the base keeps it: its record (the text not placed yet) and
// its converted text, cut to what a record can point at.
struct PreparedMessage {
  BaseRecord record;
  std::string text;
};

/// The record (entered at `now`) and the converted text of a stored
/// message; failures are fatal.
PreparedMessage prepareMessage(const MessageHeader& header, std::string messageText, bool echo,
                               const TossSettings& settings, const host::ClockReading& now);

/// Completes the console line that the caller began (for netmail, logs it too).
void sayMessage(const MessageHeader& header, const PreparedMessage& message, bool echo, Output& out);

}  // namespace truvel
