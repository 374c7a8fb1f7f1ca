/*
 * Tests a netmail's header and text in turn, beginning with net and node, and refuses it at the
 * first mismatch.
 */
#include "import/netmail_selection.h"

#include <optional>

#include "formats/control_lines.h"

namespace truvel {

bool netmailIsOurs(const MessageHeader& header, std::string_view text, const TossSettings& settings) {
  if (header.destNet != settings.ourNet || header.destNode != settings.ourNode) return false;
  if (text.substr(0, 5) == "AREA:") return false;
  if (header.destPoint != 0 || namesPoint(text)) return false;
  if (settings.ourZone > 0) {
    std::optional<int> zone = intlDestinationZone(text);
    // A message without an INTL zone passes.
    if (zone && *zone != settings.ourZone) return false;
  }
  return true;
}

}  // namespace truvel
