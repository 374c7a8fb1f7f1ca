// One stored message into the base: its record, its converted text, and
// its console (and for netmail, log) line.
#pragma once

#include <string>

#include "formats/message_base.h"
#include "formats/stored_message.h"

namespace truvel {

struct RunContext;

struct TextOptions {
  bool echo = false;        // echomail rules apply
  bool keepSeenBy = false;  // -Z
  bool keepCtrlA = false;   // -L
};

// The text as the base keeps it: for echomail the SEEN-BY lines cut and
// control lines removed with the PATH part kept; LF and soft CR removed;
// trailing blanks removed.
std::string convertText(std::string text, const TextOptions& options);

// The record for a header, before its text is placed.
BaseRecord buildRecord(RunContext& ctx, const MessageHeader& header);

// Appends the message to board netBoard and completes the console line
// that the caller began. `messageText` is emptied.
void appendMessage(RunContext& ctx, const MessageHeader& header, std::string& messageText);

}  // namespace truvel
