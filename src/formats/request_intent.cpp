/*
 * Turns a RequestIntent into sealed text and back, with the line, field and seal helpers the toss
 * intent also uses. Encoding puts the fields on one head line, appends the request lines unchanged
 * and seals the result; decoding checks the seal before it takes the head line apart in the same
 * order, so the two functions must change together.
 */
#include "formats/request_intent.h"

#include "formats/toss_intent.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr std::string_view mark = "request";

}  // namespace

std::string encodeRequestIntent(const RequestIntent& intent) {
  const std::string board = std::to_string(intent.board), record = std::to_string(intent.record),
                    before = std::to_string(intent.before);
  // Without the message's hash, as earlier builds wrote it.
  std::string body =
      intent.messageHash
          ? intentLine({mark, board, record, intent.message, intent.list, before, hashText(*intent.messageHash)})
          : intentLine({mark, board, record, intent.message, intent.list, before});
  body += intent.lines;
  return sealIntent(std::move(body), 1);
}

std::optional<RequestIntent> decodeRequestIntent(std::string_view bytes) {
  std::size_t count = 0;
  const auto body = sealedBody(bytes, count);
  // The encoder seals with a count of 1, so a body under another count is refused even when its
  // hash fits.
  if (!body || count != 1) return std::nullopt;
  const auto lineEnd = body->find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = body->substr(0, lineEnd);
  RequestIntent intent;
  if (intentField(rest) != mark || !wholeNumber(intentField(rest), intent.board) ||
      !wholeNumber(intentField(rest), intent.record))
    return std::nullopt;
  intent.message = intentField(rest);
  intent.list = intentField(rest);
  if (intent.message.empty() || intent.list.empty() || !wholeNumber(intentField(rest), intent.before))
    return std::nullopt;
  // Nothing left after the length is the older form and leaves messageHash unset; a hash that is
  // there must read as hex and be the last field.
  if (!rest.empty()) {
    uint64_t hash = 0;
    if (!wholeNumber(intentField(rest), hash, 16) || !rest.empty()) return std::nullopt;
    intent.messageHash = hash;
  }
  intent.lines = body->substr(lineEnd + 1);
  return intent;
}

}  // namespace truvel
