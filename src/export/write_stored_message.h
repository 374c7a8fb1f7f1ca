// One waiting base message out as a new stored message, and its record
// marked sent.
#pragma once

#include <string>

#include "formats/message_base.h"
#include "formats/stored_message.h"

namespace truvel {

struct RunContext;

// The header for a record, attribute rules applied (echoMode decides the
// netmail or echomail rules).
MessageHeader buildHeader(const RunContext& ctx, const BaseRecord& rec);

// CR LF pairs become CR (a CR followed by several LFs loses them all).
std::string exportText(std::string_view baseText);

// Writes record n under `fileName` (taking the next free name should that
// one be taken meanwhile) and rewrites its flags in `index`. The name is
// updated to the one written. False when every number from that name's up
// to 32767 turned out to be taken: nothing was written, the record is as it
// was.
bool writeStoredMessage(RunContext& ctx, int n, BaseRecord& rec, std::string& fileName, BaseIndex& index);

}  // namespace truvel
