#include "formats/request_intent.h"

#include <charconv>

#include "formats/toss_intent.h"

namespace truvel {

namespace {

constexpr char fieldEnd = '\t';
constexpr std::string_view mark = "request";

template <class Number>
bool decimal(std::string_view text, Number& value, int base = 10) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The next TAB-separated field of `rest`, taken off it.
std::string_view field(std::string_view& rest) {
  const auto at = rest.find(fieldEnd);
  const std::string_view f = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return f;
}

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
  if (field(rest) != mark || !decimal(field(rest), intent.board) || !decimal(field(rest), intent.record))
    return std::nullopt;
  intent.message = field(rest);
  intent.list = field(rest);
  if (intent.message.empty() || intent.list.empty() || !decimal(field(rest), intent.before)) return std::nullopt;
  if (!rest.empty()) {
    uint64_t hash = 0;
    if (!decimal(field(rest), hash, 16) || !rest.empty()) return std::nullopt;
    intent.messageHash = hash;
  }
  intent.lines = body->substr(lineEnd + 1);
  return intent;
}

}  // namespace truvel
