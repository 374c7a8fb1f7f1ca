/*
 * Builds and reads the sealed text of a toss batch's intent, and holds the line, field, hash and
 * seal helpers the request intent shares. Encoding joins fields into lines and closes them with a
 * count and a hash of all before it. Decoding checks that seal first, then takes the lines in
 * order; when the seal fails, the complete lines decide between a write cut short and damage.
 */
#include "formats/toss_intent.h"

#include "formats/stored_message.h"
#include "host/temporary_files.h"
#include "text/numbers.h"
#include "text/words.h"

namespace truvel {

namespace {

constexpr char fieldEnd = '\t';
constexpr std::string_view endMark = "end ";
constexpr std::string_view recordsMark = "records";
constexpr std::string_view recordMark = "record";
constexpr std::string_view hexDigits = "0123456789abcdef";

// Empty fields are kept, so n separators give n + 1 fields and callers can check the exact number.
// The views point into the caller's text.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

// A name in the message directory itself: no path, no byte a DOS name
// cannot hold.
bool bareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && dosName(name);
}

// A stored message's name as a listing gives it: bare, ending in .MSG in
// any case.
bool messageName(std::string_view name) { return bareName(name) && hasMsgExtension(name); }

// Our claim form of `name` (its end kept when the name is long).
bool claimOf(std::string_view claim, std::string_view name) {
  if (!bareName(claim)) return false;
  const auto claimed = host::deadRunClaim(claim);
  // The claim may carry just the end of a long name, so the claimed part is matched against the
  // end of `name`; the size test keeps the subtraction from wrapping.
  return claimed && name.size() >= claimed->size() && name.substr(name.size() - claimed->size()) == *claimed;
}

std::optional<IntentEntry> decodeLine(std::string_view line) {
  auto f = split(line, fieldEnd);
  if (f.size() != 9 || (f[2] != "0" && f[2] != "1") || !messageName(f[0]) || !claimOf(f[1], f[0])) return std::nullopt;
  IntentEntry e;
  e.name = f[0];
  e.claim = f[1];
  e.cut = f[2] == "1";
  if (!wholeNumber(f[3], e.size) || !wholeNumber(f[4], e.read) || !wholeNumber(f[5], e.hash, 16) ||
      !wholeNumber(f[6], e.board) || !wholeNumber(f[7], e.textStart) || !wholeNumber(f[8], e.textLength))
    return std::nullopt;
  return e;
}

std::optional<IntentRecords> decodeRecords(std::string_view line) {
  auto f = split(line, fieldEnd);
  IntentRecords r;
  // Six fields are the current form with its text range, five the previous one with a hash. A set
  // hash later tells decodeLines to expect no record lines.
  if ((f.size() != 5 && f.size() != 6) || f[0] != recordsMark || !wholeNumber(f[1], r.board) ||
      !wholeNumber(f[2], r.at) || !wholeNumber(f[3], r.count) || r.count < 0 || r.at < 0)
    return std::nullopt;
  if (f.size() == 6) {
    if (!wholeNumber(f[4], r.textStart) || !wholeNumber(f[5], r.textEnd)) return std::nullopt;
    return r;
  }
  uint64_t hash = 0;
  if (!wholeNumber(f[4], hash, 16)) return std::nullopt;
  r.hash = hash;
  return r;
}

std::optional<RecordBytes> decodeRecordLine(std::string_view line) {
  auto f = split(line, fieldEnd);
  RecordBytes bytes{};
  // The exact length, two digits a byte, keeps every substr below in range.
  if (f.size() != 2 || f[0] != recordMark || f[1].size() != 2 * recordSize) return std::nullopt;
  for (std::size_t i = 0; i < recordSize; ++i)
    if (!wholeNumber(f[1].substr(2 * i, 2), bytes[i], 16)) return std::nullopt;
  return bytes;
}

// Reads the lines in their order (records, record lines, entries) into
// `intent`; false at the first line that does not belong where it is.
bool decodeLines(std::string_view body, Intent& intent) {
  for (bool first = true; !body.empty(); first = false) {
    const auto end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    // Both callers pass a body that is empty or ends in LF. Without that LF, `end` would be npos,
    // end + 1 would wrap to 0 and nothing would be removed.
    body.remove_prefix(end + 1);
    // Before the records line came in, an intent held message lines only.
    if (first && line.substr(0, recordsMark.size() + 1) == std::string(recordsMark) + fieldEnd) {
      intent.records = decodeRecords(line);
      if (!intent.records) return false;
      continue;
    }
    // Until the announced count is reached, each line must be a record line; after that, lines are
    // read as message entries.
    if (intent.records && !intent.records->hash &&
        intent.records->records.size() < static_cast<std::size_t>(intent.records->count)) {
      IntentRecords& r = *intent.records;
      auto bytes = decodeRecordLine(line);
      if (!bytes) return false;
      r.records.push_back(*bytes);
      continue;
    }
    auto entry = decodeLine(line);
    if (!entry) return false;
    intent.entries.push_back(std::move(*entry));
  }
  return true;
}

}  // namespace

// Fills the digits from the right, so small values keep their leading zeros: 255 gives fourteen
// zeros and "ff".
std::string hashText(uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hexDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string intentLine(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (const std::string_view f : fields) {
    if (!first) line += fieldEnd;
    line += f;
    first = false;
  }
  return line + '\n';
}

std::string_view intentField(std::string_view& rest) { return takeField(rest, fieldEnd); }

uint64_t contentHash(std::string_view bytes, uint64_t seed) {
  uint64_t h = seed;
  for (char c : bytes) {
    // The cast stops a byte of 0x80 or more from being sign-extended into the upper bits of the
    // hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string sealIntent(std::string body, std::size_t count) {
  // Hashed before the end mark is added, since sealedBody recomputes it over the body alone.
  const std::string hash = hashText(contentHash(body));
  body += endMark;
  body += std::to_string(count) + ' ' + hash + '\n';
  return body;
}

std::optional<std::string_view> sealedBody(std::string_view bytes, std::size_t& count) {
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  // Starts before the closing LF to find the end of the line above. With no earlier LF the last
  // line is the whole text and the body is empty.
  auto lastStart = bytes.find_last_of('\n', bytes.size() - 2);
  lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  const std::string_view body = bytes.substr(0, lastStart);
  const std::string_view last = bytes.substr(lastStart, bytes.size() - 1 - lastStart);
  if (last.substr(0, endMark.size()) != endMark) return std::nullopt;
  auto trailer = split(last.substr(endMark.size()), ' ');
  uint64_t hash = 0;
  // `count` may already be changed when a later check fails, so it means something only when a
  // body is returned.
  if (trailer.size() != 2 || !wholeNumber(trailer[0], count) || !wholeNumber(trailer[1], hash, 16) ||
      hash != contentHash(body))
    return std::nullopt;
  return body;
}

std::string encodeIntent(const std::vector<IntentEntry>& entries, const IntentRecords& records) {
  // The count written is the number of records held, not records.count, and records.hash is
  // ignored: the output is in the current form.
  std::string out = intentLine({recordsMark, std::to_string(records.board), std::to_string(records.at),
                                std::to_string(records.records.size()), std::to_string(records.textStart),
                                std::to_string(records.textEnd)});
  for (const RecordBytes& bytes : records.records) {
    std::string hex;
    for (uint8_t b : bytes) {
      // High digit first, so 0x3C becomes "3c", as decodeRecordLine reads it.
      hex += hexDigits[b >> 4];
      hex += hexDigits[b & 0xF];
    }
    out += intentLine({recordMark, hex});
  }
  for (const IntentEntry& e : entries)
    out += intentLine({e.name, e.claim, e.cut ? "1" : "0", std::to_string(e.size), std::to_string(e.read),
                       hashText(e.hash), std::to_string(e.board), std::to_string(e.textStart),
                       std::to_string(e.textLength)});
  return sealIntent(std::move(out), entries.size());
}

ReadIntent decodeIntent(std::string_view bytes) {
  ReadIntent read;
  if (bytes.empty()) return read;
  std::size_t count = 0;
  if (const auto body = sealedBody(bytes, count)) {
    const auto& r = read.intent.records;
    // decodeLines accepts a body that stops early, so the totals are checked here: a count of 3
    // followed by two record lines and the seal is damaged.
    const bool good = decodeLines(*body, read.intent) && read.intent.entries.size() == count &&
                      (!r || r->hash || r->records.size() == static_cast<std::size_t>(r->count));
    read.state = good ? IntentState::whole : IntentState::damaged;
    return read;
  }
  // A cut during the write leaves a prefix: whole lines that read, then
  // perhaps part of one, and no last line.
  const auto lastEnd = bytes.rfind('\n');
  const std::string_view lines = lastEnd == std::string_view::npos ? std::string_view{} : bytes.substr(0, lastEnd + 1);
  bool sealed = false;
  for (std::string_view rest = lines; !rest.empty() && !sealed;) {
    // A complete end line means the write got as far as its seal, so a seal that does not fit is
    // damage and not a cut. A partial end line without LF was dropped above and still counts as
    // torn.
    sealed = rest.substr(0, endMark.size()) == endMark;
    rest.remove_prefix(rest.find('\n') + 1);
  }
  // With no complete line at all, decodeLines succeeds on nothing and the result is torn with an
  // empty intent. On damage, entries read before the bad line stay in the intent, so callers must
  // look at the state first.
  read.state = !sealed && decodeLines(lines, read.intent) ? IntentState::torn : IntentState::damaged;
  return read;
}

}  // namespace truvel
