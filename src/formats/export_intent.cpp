/*
 * Turns the plan of an export batch into sealed text and back, and supplies the name check and the
 * file hash its entries rely on. Encoding writes the first line, a line for each message and then
 * the seal with their count. Decoding opens the seal first, then reads the first line and the
 * entries in turn, and gives nothing at the first part that does not fit, so a caller never gets
 * half a plan.
 */
#include "formats/export_intent.h"

#include <bit>
#include <cstring>

#include "formats/stored_message.h"
#include "formats/toss_intent.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr std::string_view mark = "export";

// Each intentField call takes the next field off the front of `line`, so the order of the calls is
// the order of the fields, and the closing test for an empty line refuses extra ones.
std::optional<ExportIntentEntry> decodeEntry(std::string_view line) {
  ExportIntentEntry e;
  if (!wholeNumber(intentField(line), e.record)) return std::nullopt;
  e.name = intentField(line);
  if (!bareMessageName(e.name) || !wholeNumber(intentField(line), e.size) ||
      !wholeNumber(intentField(line), e.hash, 16) || !line.empty())
    return std::nullopt;
  return e;
}

}  // namespace

uint64_t messageHash(std::string_view bytes) {
  constexpr uint64_t prime = 0x100000001b3ull;
  uint64_t h = 0xcbf29ce484222325ull;
  // The word of up to 8 bytes at `at`, the first the lowest.
  auto word = [&](std::size_t at, std::size_t n) {
    // Starts at 0 because a last word of fewer than 8 bytes fills only the low ones. Both branches
    // give the same value, so the hash does not depend on the host's byte order.
    uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&w, bytes.data() + at, n);
    } else {
      for (std::size_t k = 0; k < n; ++k) w |= uint64_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
    }
    return w;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) h = (h ^ word(at, 8)) * prime;
  if (at < bytes.size()) h = (h ^ word(at, bytes.size() - at)) * prime;
  // Without the length, a file "a" and a file "a" plus a NUL would hash alike, since both give the
  // word 0x61.
  return (h ^ bytes.size()) * prime;
}

bool bareMessageName(std::string_view name) {
  if (!hasMsgExtension(name)) return false;
  const std::string_view number = name.substr(0, name.size() - std::string_view(".MSG").size());
  // Five digits at most: "99999.msg" passes, "100000.msg" does not.
  if (number.size() > 5) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string encodeExportIntent(const ExportIntent& intent) {
  std::string body = intentLine({mark, std::to_string(intent.board)});
  for (const ExportIntentEntry& e : intent.entries)
    body += intentLine({std::to_string(e.record), e.name, std::to_string(e.size), hashText(e.hash)});
  return sealIntent(std::move(body), intent.entries.size());
}

std::optional<ExportIntent> decodeExportIntent(std::string_view bytes) {
  std::size_t count = 0;
  const auto body = sealedBody(bytes, count);
  if (!body) return std::nullopt;
  std::string_view rest = *body;
  const auto firstEnd = rest.find('\n');
  if (firstEnd == std::string_view::npos) return std::nullopt;
  std::string_view first = rest.substr(0, firstEnd);
  rest.remove_prefix(firstEnd + 1);
  ExportIntent intent;
  if (intentField(first) != mark || !wholeNumber(intentField(first), intent.board) || !first.empty())
    return std::nullopt;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto entry = decodeEntry(rest.substr(0, end));
    if (!entry) return std::nullopt;
    intent.entries.push_back(std::move(*entry));
    rest.remove_prefix(end + 1);
  }
  // The count comes from the last line, so an intent with message lines missing or added is
  // refused as a whole.
  if (intent.entries.size() != count) return std::nullopt;
  return intent;
}

}  // namespace truvel
