// File requests: a request message's subject becomes lines of the
// mailer's request list for the destination node.
#pragma once

#include <cstdint>
#include <string>

namespace truvel {

struct RunContext;
struct BaseRecord;

// "00FA0007.REQ" for 250/7: net and node as four upper-case hex digits.
std::string requestListName(int16_t destNet, int16_t destNode);

// Appends one line per subject word (at most 11) to the list in outboundDir.
void writeFileRequest(RunContext& ctx, const BaseRecord& rec);

}  // namespace truvel
