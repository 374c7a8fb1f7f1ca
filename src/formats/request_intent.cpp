#include "formats/request_intent.h"

#include "formats/toss_intent.h"
#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

constexpr char fieldEnd = '\t';
constexpr std::string_view mark = "request";

std::string_view field(std::string_view& rest) { return takeField(rest, fieldEnd); }

}  // namespace

std::string encodeRequestIntent(const RequestIntent& intent) {
  std::string body = std::string(mark) + fieldEnd + std::to_string(intent.board) + fieldEnd +
                     std::to_string(intent.record) + fieldEnd + intent.message + fieldEnd + intent.list + fieldEnd +
                     std::to_string(intent.before) +
                     (intent.messageHash ? std::string(1, fieldEnd) + hashText(*intent.messageHash) : std::string()) +
                     '\n' + intent.lines;
  return sealIntent(std::move(body), 1);
}

std::optional<RequestIntent> decodeRequestIntent(std::string_view bytes) {
  std::size_t count = 0;
  const auto body = sealedBody(bytes, count);
  if (!body || count != 1) return std::nullopt;
  const auto lineEnd = body->find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = body->substr(0, lineEnd);
  RequestIntent intent;
  if (field(rest) != mark || !wholeNumber(field(rest), intent.board) || !wholeNumber(field(rest), intent.record))
    return std::nullopt;
  intent.message = field(rest);
  intent.list = field(rest);
  if (intent.message.empty() || intent.list.empty() || !wholeNumber(field(rest), intent.before)) return std::nullopt;
  if (!rest.empty()) {
    uint64_t hash = 0;
    if (!wholeNumber(field(rest), hash, 16) || !rest.empty()) return std::nullopt;
    intent.messageHash = hash;
  }
  intent.lines = body->substr(lineEnd + 1);
  return intent;
}

}  // namespace truvel
