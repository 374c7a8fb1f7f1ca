#include "formats/toss_intent.h"

#include <charconv>

namespace truvel {

namespace {

constexpr char fieldEnd = '\t';
constexpr std::string_view endMark = "end ";
constexpr std::string_view recordsMark = "records";

std::string hex16(uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  return out;
}

template <class Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

std::optional<IntentEntry> decodeLine(std::string_view line) {
  auto f = split(line, fieldEnd);
  if (f.size() != 9 || f[0].empty() || f[1].empty() || (f[2] != "0" && f[2] != "1")) return std::nullopt;
  IntentEntry e;
  e.name = f[0];
  e.claim = f[1];
  e.cut = f[2] == "1";
  if (!parseNumber(f[3], e.size) || !parseNumber(f[4], e.read) || !parseNumber(f[5], e.hash, 16) ||
      !parseNumber(f[6], e.board) || !parseNumber(f[7], e.textStart) || !parseNumber(f[8], e.textLength))
    return std::nullopt;
  return e;
}

std::optional<IntentRecords> decodeRecords(std::string_view line) {
  auto f = split(line, fieldEnd);
  IntentRecords r;
  if (f.size() != 5 || f[0] != recordsMark || !parseNumber(f[1], r.board) || !parseNumber(f[2], r.at) ||
      !parseNumber(f[3], r.count) || !parseNumber(f[4], r.hash, 16))
    return std::nullopt;
  return r;
}

}  // namespace

std::string hashText(uint64_t hash) { return hex16(hash); }

uint64_t contentHash(std::string_view bytes, uint64_t seed) {
  uint64_t h = seed;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string sealIntent(std::string body, std::size_t count) {
  const std::string hash = hex16(contentHash(body));
  body += endMark;
  body += std::to_string(count) + ' ' + hash + '\n';
  return body;
}

std::optional<std::string_view> sealedBody(std::string_view bytes, std::size_t& count) {
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  auto lastStart = bytes.find_last_of('\n', bytes.size() - 2);
  lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  const std::string_view body = bytes.substr(0, lastStart);
  const std::string_view last = bytes.substr(lastStart, bytes.size() - 1 - lastStart);
  if (last.substr(0, endMark.size()) != endMark) return std::nullopt;
  auto trailer = split(last.substr(endMark.size()), ' ');
  uint64_t hash = 0;
  if (trailer.size() != 2 || !parseNumber(trailer[0], count) || !parseNumber(trailer[1], hash, 16) ||
      hash != contentHash(body))
    return std::nullopt;
  return body;
}

std::string encodeIntent(const std::vector<IntentEntry>& entries, const std::optional<IntentRecords>& records) {
  std::string out;
  if (records)
    out += std::string(recordsMark) + fieldEnd + std::to_string(records->board) + fieldEnd +
           std::to_string(records->at) + fieldEnd + std::to_string(records->count) + fieldEnd + hex16(records->hash) +
           '\n';
  for (const IntentEntry& e : entries) {
    out += e.name + fieldEnd + e.claim + fieldEnd + (e.cut ? "1" : "0") + fieldEnd + std::to_string(e.size) + fieldEnd +
           std::to_string(e.read) + fieldEnd + hex16(e.hash) + fieldEnd + std::to_string(e.board) + fieldEnd +
           std::to_string(e.textStart) + fieldEnd + std::to_string(e.textLength) + '\n';
  }
  return sealIntent(std::move(out), entries.size());
}

std::optional<Intent> decodeIntent(std::string_view bytes) {
  std::size_t count = 0;
  const auto body = sealedBody(bytes, count);
  if (!body) return std::nullopt;
  Intent intent;
  std::string_view rest = *body;
  for (bool first = true; !rest.empty(); first = false) {
    auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first && line.substr(0, recordsMark.size() + 1) == std::string(recordsMark) + fieldEnd) {
      intent.records = decodeRecords(line);
      if (!intent.records) return std::nullopt;
      continue;
    }
    auto entry = decodeLine(line);
    if (!entry) return std::nullopt;
    intent.entries.push_back(std::move(*entry));
  }
  if (intent.entries.size() != count) return std::nullopt;
  return intent;
}

}  // namespace truvel
