// The control lines of a stored message's text that the toss reads. A
// control line begins with ^A (0x01) at the start of the text or of a line
// and runs to the next CR, LF or NUL; keywords are matched exactly.
//
//   line                      what is read
//   ^ACHRS: <set> <level>     the character set the text is written in
//   ^ACODEPAGE: <set>         the same, in an older form (always 8-bit)
//   ^ATOPT <point>            the destination point
//   ^AINTL <dest> <orig>      the destination's zone, from "zone:net/node"
//
// Kludges are written as two literals, "\x01" "CHRS:": in one literal the
// hex escape would swallow the C and match nothing.
#pragma once

#include <optional>
#include <string_view>

namespace truvel {

/// True when a CHRS or CODEPAGE line names an 8-bit set: every such line
/// does except a CHRS line of level 1 or of the set ASCII or US-ASCII.
/// False when no line names a set.
bool namesEightBitSet(std::string_view text);

/// True when a TOPT line names a point other than 0.
bool namesPoint(std::string_view text);

/// The zone that the first INTL line gives its destination; nothing when
/// there is no INTL line or its first word does not begin with digits and
/// a colon.
std::optional<int> intlDestinationZone(std::string_view text);

}  // namespace truvel
