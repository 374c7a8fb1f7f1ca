/*
 * Decides what becomes of a stored message while reading no more of it than needed. planRead picks
 * the part to read from the size alone, readPlanned fetches it, and classify gives the verdict.
 * classify works the plan out again, so it must get the same size and rules as the read did.
 */
#include "import/classify_message.h"

#include <algorithm>

#include "formats/message_base.h"
#include "formats/toss_intent.h"
#include "host/file.h"
#include "import/netmail_selection.h"

namespace truvel {

ReadPlan planRead(int64_t size, const TossRules& rules) {
  if (size <= rules.nearEmpty) {
    // Our own export of an empty text is this small too, and must wait for
    // the packer like any other: only its attribute word tells.
    const bool attribute = rules.deleteNearEmpty && size >= static_cast<int64_t>(headerSize);
    return ReadPlan{
        .part = attribute ? ReadPlan::Part::attribute : ReadPlan::Part::nothing, .textBytes = 0, .textCut = false};
  }
  const int64_t limit = rules.limitCountsHeader ? lengthLimit - static_cast<int64_t>(headerSize) : lengthLimit;
  // Relies on nearEmpty being no less than headerSize, or this could go negative.
  const int64_t textBytes = size - static_cast<int64_t>(headerSize);
  // Under the echomail rules the header cancels out: a file of 16384 bytes is read whole, one of
  // 16385 is cut to 16384.
  if (textBytes > limit) return ReadPlan{.part = ReadPlan::Part::message, .textBytes = limit, .textCut = true};
  return ReadPlan{.part = ReadPlan::Part::message, .textBytes = textBytes, .textCut = false};
}

PlannedRead readPlanned(const host::File& file, const ReadPlan& plan, const TossRules& rules, bool hashed) {
  PlannedRead got;
  if (plan.part == ReadPlan::Part::attribute) file.readAt(header::attribute, got.header.attribute.data(), 2);
  // After a lesser read the byte count and the hash stay 0, even with `hashed`.
  if (plan.part != ReadPlan::Part::message) return got;
  // Header and text in one read.
  std::string bytes(headerSize + static_cast<std::size_t>(plan.textBytes), '\0');
  file.readAt(0, bytes.data(), bytes.size());
  got.read = static_cast<int64_t>(bytes.size());
  // Taken before the header is split off and the NUL added, so it covers just the bytes read from
  // the file.
  if (hashed) got.hash = contentHash(bytes);
  HeaderBytes head;
  std::copy_n(bytes.begin(), headerSize, head.begin());
  got.header = decodeHeader(head);
  bytes.erase(0, headerSize);
  if (rules.appendNul) bytes.push_back('\0');
  got.text = std::move(bytes);
  return got;
}

TossVerdict classify(const MessageHeader& header, std::string_view text, int64_t size, const TossRules& rules,
                     const TossSettings& settings) {
  const ReadPlan plan = planRead(size, rules);
  if (plan.part != ReadPlan::Part::message) {
    if (!rules.deleteNearEmpty) return TossVerdict::leave;
    if (plan.part == ReadPlan::Part::attribute && testBit(header.attribute, attr::local)) return TossVerdict::leave;
    return TossVerdict::removeUnread;
  }
  // Comes before the Local test, so a high-water mark is removed even if it has that bit.
  if (rules.removeHighWaterMark && isHighWaterMark(header)) return TossVerdict::removeUnread;
  if (rules.leaveLocal && testBit(header.attribute, attr::local)) return TossVerdict::leave;
  if (rules.addressedOnly && !netmailIsOurs(header, text, settings)) return TossVerdict::leave;
  return plan.textCut ? TossVerdict::tossCut : TossVerdict::toss;
}

}  // namespace truvel
