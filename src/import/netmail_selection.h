// Which netmail of the netmail directory is this system's to toss.
#pragma once

#include <string_view>

#include "formats/stored_message.h"
#include "import/prepare_message.h"

namespace truvel {

/// True when the netmail is for this system: addressed to our net and node,
/// to no point (header destination point 0 and no TOPT line naming one),
/// when an INTL line names the destination zone and we know our zone (above
/// 0) to that zone, and not echomail (a text beginning "AREA:"). The
/// header's zone fields are not read. Everything else is left for the
/// tosser.
bool netmailIsOurs(const MessageHeader& header, std::string_view text, const TossSettings& settings);

}  // namespace truvel
