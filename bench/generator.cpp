// Makes a benchmark node for truvel: stored messages waiting to be tossed, or
// a message base with records waiting to be scanned out. The headers and
// records are written through the program's own codecs (encodeHeader,
// encodeRecord), so the benchmark's input has the layout truvel reads; the
// layouts themselves are checked byte by byte by the unit and Python tests.
//
//   truvel-bench-gen import DIR N [SEED] [netmail]
//   truvel-bench-gen export DIR N [SEED] [netmail]
//
// By default a tenth of the N messages are netmail and the rest echomail;
// with "netmail" all N are netmail on one board, all of it for this system
// (the mix the tosser side by side is given), at most a board's worth.
//
// Both trees hold KOMBPARM.KMB, AREAS.BBS, net/, echo/<area>/ and base/, and
// are meant to be run with the current directory at DIR:
//   truvel -Pbase/ -Nnet/ -#1 -AAREAS.BBS -I   (or -E)
//
// Besides the node, each tree gets the lists the floor needs and the driver
// checks against: import trees a keep.lst (netmail for other systems, which
// a toss leaves in place), export trees an out.lst (every file an export
// writes, with its size); both get a plan.txt with the counts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_base.h"
#include "formats/stored_message.h"

namespace fs = std::filesystem;

namespace {

// The standard distributions are not specified bit for bit, so the same seed
// could give other bytes with another library; this keeps the trees equal.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int range(int lo, int hi)  // inclusive
  {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return range(0, 99) < percent; }
  template <typename T, std::size_t K>
  const T& pick(const std::array<T, K>& items) {
    return items[static_cast<std::size_t>(range(0, static_cast<int>(K) - 1))];
  }
};

constexpr std::array<std::string_view, 96> kWords = {
    "the",      "node",    "mail",     "echo",      "board",    "message", "system",  "modem",   "call",    "night",
    "packet",   "net",     "zone",     "file",      "request",  "sysop",   "user",    "reply",   "thread",  "area",
    "about",    "after",   "again",    "already",   "also",     "because", "before",  "between", "could",   "every",
    "first",    "found",   "given",    "going",     "happen",   "little",  "might",   "never",   "nothing", "other",
    "people",   "really",  "should",   "something", "still",    "their",   "there",   "thing",   "think",   "through",
    "under",    "until",   "where",    "which",     "while",    "would",   "years",   "point",   "hub",     "route",
    "tosser",   "scanner", "mailer",   "outbound",  "inbound",  "archive", "baud",    "line",    "noise",   "session",
    "schedule", "event",   "hour",     "weekend",   "config",   "upgrade", "release", "version", "bug",     "fix",
    "test",     "disk",    "drive",    "backup",    "copy",     "speed",   "slow",    "fast",    "works",   "fine",
    "broken",   "today",   "tomorrow", "yesterday", "everyone", "anyone"};
constexpr std::array<std::string_view, 16> kFirstNames = {"John", "Mary",  "Peter", "Anna", "Klaus", "Ingrid",
                                                          "Marc", "Sofia", "Tom",   "Eva",  "Henk",  "Lena",
                                                          "Paul", "Rita",  "Olaf",  "Nina"};
constexpr std::array<std::string_view, 16> kLastNames = {
    "Smith", "Jansen", "Miller", "de Vries", "Schmidt", "Berg",      "Dubois",  "Rossi",
    "Novak", "Olsen",  "Peters", "Keller",   "Moreau",  "Lindqvist", "Horvath", "Baker"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// This system's address, as KOMBPARM.KMB gives it.
constexpr int kZone = 2, kNet = 250, kNode = 11;
constexpr int kNetBoard = 1;
// A board holds at most 26,000 messages; areas stay well below that.
constexpr int kAreaMax = 20000;
// An export numbers its files from 2 up: 1.msg is the packer's high-water mark.
constexpr int kFirstExportNumber = 2;

struct Plan {
  int netmail = 0;        // stored netmail files (import) or netmail records (export)
  int netmailOthers = 0;  // of those, for other systems (import only)
  std::vector<int> areaSizes;
};

Plan makePlan(int total, bool netmailOnly) {
  Plan plan;
  if (netmailOnly) {
    plan.netmail = total;
    return plan;
  }
  plan.netmail = std::min(total / 10, kAreaMax);
  plan.netmailOthers = plan.netmail / 5;
  const int echo = total - plan.netmail;
  const int areas = std::max(1, (echo + kAreaMax - 1) / kAreaMax);
  for (int a = 0; a < areas; ++a) plan.areaSizes.push_back(echo / areas + (a < echo % areas ? 1 : 0));
  return plan;
}

std::string areaDir(std::size_t area)  // relative, as written in AREAS.BBS
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "echo/bench%02zu/", area + 1);
  return buf;
}

std::string areaTag(std::size_t area) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "BENCH_ECHO_%02zu", area + 1);
  return buf;
}

int areaBoard(std::size_t area) { return kNetBoard + 1 + static_cast<int>(area); }

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeNodeFiles(const fs::path& dir, const Plan& plan) {
  // Eleven lines, CR LF: log, board name, sysop, four unused, zone, net, node, alias.
  std::string parm;
  for (std::string_view line : {"TRUVEL.LOG ; the event log", "Bench Board", "Bench Operator", "C:\\BBS\\", "38400",
                                "8N1", "unused", "2", "250", "11", "Sysop"})
    parm.append(line).append("\r\n");
  writeFile(dir / "KOMBPARM.KMB", parm);

  std::string areas = "Bench Board 2:250/11 Bench Operator\r\n";
  for (std::size_t a = 0; a < plan.areaSizes.size(); ++a)
    areas += std::to_string(areaBoard(a)) + " " + areaDir(a) + " " + areaTag(a) + " 250/1\r\n";
  writeFile(dir / "AREAS.BBS", areas);

  fs::create_directories(dir / "net");
  fs::create_directories(dir / "base");
  for (std::size_t a = 0; a < plan.areaSizes.size(); ++a) fs::create_directories(dir / areaDir(a));
}

void writePlan(const fs::path& dir, const Plan& plan, int total) {
  std::string text = "messages " + std::to_string(total) + "\n";
  text += "netmail " + std::to_string(plan.netmail) + "\n";
  text += "netmail_others " + std::to_string(plan.netmailOthers) + "\n";
  for (std::size_t a = 0; a < plan.areaSizes.size(); ++a)
    text += "area " + std::to_string(areaBoard(a)) + " " + areaDir(a) + " " + std::to_string(plan.areaSizes[a]) + "\n";
  writeFile(dir / "plan.txt", text);
}

std::string personName(Random& rng) {
  return std::string(rng.pick(kFirstNames)) + " " + std::string(rng.pick(kLastNames));
}

std::string wordLine(Random& rng, int minLen, int maxLen) {
  const int want = rng.range(minLen, maxLen);
  std::string line;
  while (static_cast<int>(line.size()) < want) {
    if (!line.empty()) line += ' ';
    line += rng.pick(kWords);
  }
  if (!line.empty()) line[0] = static_cast<char>(line[0] - 'a' + 'A');
  return line;
}

std::string subjectLine(Random& rng) {
  std::string s = wordLine(rng, 12, 50);
  if (rng.chance(25)) s = "Re: " + s;
  return s;
}

struct Stamp {
  int year, month, day, hour, minute, second;
};

Stamp randomStamp(Random& rng) {
  return {rng.range(2023, 2025), rng.range(1, 12), rng.range(1, 28),
          rng.range(0, 23),      rng.range(0, 59), rng.range(0, 59)};
}

int weekday(const Stamp& s)  // 0 = Sunday
{
  int y = s.year, m = s.month;
  if (m < 3) {
    m += 12;
    --y;
  }
  const int h = (s.day + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 = Saturday
  return (h + 6) % 7;
}

// Both forms that arrive in the wild: "DD Mmm YY  HH:MM:SS" and "Www DD Mmm YY HH:MM".
std::string dateText(Random& rng, const Stamp& s) {
  char buf[32];
  if (rng.chance(80))
    std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", s.day,
                  kMonths[static_cast<std::size_t>(s.month - 1)].data(), s.year % 100, s.hour, s.minute, s.second);
  else
    std::snprintf(buf, sizeof buf, "%s %2d %s %02d %02d:%02d", kWeekdays[static_cast<std::size_t>(weekday(s))].data(),
                  s.day, kMonths[static_cast<std::size_t>(s.month - 1)].data(), s.year % 100, s.hour, s.minute);
  return buf;
}

// A text into a fixed field, cut to `room` bytes (the rest stays as it is).
template <std::size_t N>
void putText(std::array<char, N>& field, std::string_view text, std::size_t room = N) {
  std::copy_n(text.begin(), std::min({text.size(), room, N}), field.begin());
}

// The stored-message header's fields; text fields NUL-padded.
struct HeaderFields {
  std::string from, to, subject, date;
  int origNet, origNode, destNet, destNode, cost, attribute;
};

truvel::HeaderBytes makeHeader(const HeaderFields& f) {
  truvel::MessageHeader h;
  putText(h.fromUserName, f.from, h.fromUserName.size() - 1);  // room for the terminating NUL
  putText(h.toUserName, f.to, h.toUserName.size() - 1);
  putText(h.subject, f.subject, h.subject.size() - 1);
  putText(h.dateTime, f.date, h.dateTime.size() - 1);
  h.destNode = static_cast<std::int16_t>(f.destNode);
  h.origNode = static_cast<std::int16_t>(f.origNode);
  h.cost = static_cast<std::int16_t>(f.cost);
  h.origNet = static_cast<std::int16_t>(f.origNet);
  h.destNet = static_cast<std::int16_t>(f.destNet);
  h.destZone = kZone;
  h.origZone = kZone;
  h.attribute = {static_cast<std::uint8_t>(f.attribute & 0xFF), static_cast<std::uint8_t>((f.attribute >> 8) & 0xFF)};
  return truvel::encodeHeader(h);
}

// Body lines ending in `eol`, filling the text up to about `target` bytes
// once `reserved` bytes of kludges and tail are counted.
std::string bodyLines(Random& rng, std::size_t target, std::size_t reserved, std::string_view eol) {
  std::string body;
  const std::string greeting = "Hello " + std::string(rng.pick(kFirstNames)) + "!";
  body.append(greeting).append(eol).append(eol);
  for (;;) {
    std::string line;
    const int kind = rng.range(0, 99);
    if (kind < 8)
      line.clear();  // paragraph break
    else if (kind < 20)
      line = " " + std::string(1, rng.pick(kFirstNames)[0]) + "> " + wordLine(rng, 30, 70);
    else
      line = wordLine(rng, 40, 76);
    if (body.size() + line.size() + eol.size() + reserved > target) break;
    body.append(line).append(eol);
  }
  return body;
}

std::string hex8(Random& rng) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rng.next() & 0xFFFFFFFFu));
  return buf;
}

// An echomail as a tosser leaves it in an area directory: kludges first, the
// body, tear and origin lines, SEEN-BY and ^APATH at the end, then a NUL.
// Half end their lines in CR only; half carry the CR LF tail that some
// tossers write (only that form keeps its PATH line through a toss).
std::string echoText(Random& rng, int fromNode) {
  const std::string addr = "2:250/" + std::to_string(fromNode);
  std::string head = "\x01MSGID: " + addr + " " + hex8(rng) + "\r";
  if (rng.chance(30)) head += "\x01REPLY: 2:250/" + std::to_string(rng.range(1, 99)) + " " + hex8(rng) + "\r";
  head += "\x01PID: BenchEdit 1.2\r";
  if (rng.chance(50)) head += "\x01TZUTC: 0100\r";

  const bool crlf = rng.chance(50);
  const std::string eol = crlf ? "\r\n" : "\r";
  std::string tail = "\r--- BenchEdit 1.2\r * Origin: Bench point of " + addr + " (" + addr + ")" + eol;
  std::string seen = "SEEN-BY: 250/1";
  for (int i = 0, n = rng.range(8, 30); i < n; ++i) seen += " " + std::to_string(rng.range(2, 999));
  tail += seen + eol;
  if (rng.chance(30)) tail += "SEEN-BY: 251/1 2 3 4 5 6 7 8 9 10" + eol;
  tail += "\x01PATH: 250/" + std::to_string(fromNode) + " 1" + eol;
  tail += '\0';

  const auto target = static_cast<std::size_t>(rng.range(1100, 3072));
  return head + bodyLines(rng, target, head.size() + tail.size(), "\r") + tail;
}

std::string netmailText(Random& rng, int fromNet, int fromNode, int toNet, int toNode) {
  std::string head = "\x01INTL 2:" + std::to_string(toNet) + "/" + std::to_string(toNode) +
                     " 2:" + std::to_string(fromNet) + "/" + std::to_string(fromNode) + "\r";
  head += "\x01MSGID: 2:" + std::to_string(fromNet) + "/" + std::to_string(fromNode) + " " + hex8(rng) + "\r";
  head += "\x01PID: BenchEdit 1.2\r";
  const std::string tail = "\r--- BenchEdit 1.2\r" + std::string(1, '\0');
  const auto target = static_cast<std::size_t>(rng.range(1100, 3072));
  return head + bodyLines(rng, target, head.size() + tail.size(), "\r") + tail;
}

void writeStored(const fs::path& path, const HeaderFields& h, const std::string& text) {
  const auto header = makeHeader(h);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  bytes += text;
  writeFile(path, bytes);
}

void makeImportTree(const fs::path& dir, int total, std::uint64_t seed, bool netmailOnly) {
  Random rng{seed};
  const Plan plan = makePlan(total, netmailOnly);
  writeNodeFiles(dir, plan);
  writePlan(dir, plan, total);

  // Netmail: most for this system, the rest for other nodes (left in
  // place by a toss). Unix mailers write lower-case names.
  std::string keep;
  std::vector<bool> forUs(static_cast<std::size_t>(plan.netmail), true);
  for (int i = 0; i < plan.netmailOthers; ++i)
    forUs[static_cast<std::size_t>((i * 5 + 2) % plan.netmail)] = false;  // spread, one in five
  for (int i = 0; i < plan.netmail; ++i) {
    const bool ours = forUs[static_cast<std::size_t>(i)];
    HeaderFields h;
    h.from = personName(rng);
    h.to = ours ? (rng.chance(30) ? "Sysop" : personName(rng)) : personName(rng);
    h.subject = subjectLine(rng);
    h.date = dateText(rng, randomStamp(rng));
    h.origNet = rng.chance(70) ? kNet : rng.range(200, 299);
    h.origNode = rng.range(1, 999);
    if (ours) {
      h.destNet = kNet;
      h.destNode = kNode;
    } else {
      h.destNet = rng.chance(50) ? kNet : rng.range(200, 299);
      h.destNode = rng.range(12, 999);
    }
    h.cost = 0;
    h.attribute = 0x0001;                       // Private
    if (rng.chance(20)) h.attribute |= 0x0002;  // Crash
    if (rng.chance(40)) h.attribute |= 0x0080;  // KillSent
    const std::string name = std::to_string(i + 1) + ".msg";
    writeStored(dir / "net" / name, h, netmailText(rng, h.origNet, h.origNode, h.destNet, h.destNode));
    if (!ours) keep += "net/" + name + "\n";
  }
  writeFile(dir / "keep.lst", keep);

  // Echomail, named as DOS tools name it.
  for (std::size_t a = 0; a < plan.areaSizes.size(); ++a) {
    for (int i = 0; i < plan.areaSizes[a]; ++i) {
      HeaderFields h;
      h.from = personName(rng);
      h.to = rng.chance(70) ? "All" : personName(rng);
      h.subject = subjectLine(rng);
      h.date = dateText(rng, randomStamp(rng));
      h.origNet = kNet;
      h.origNode = rng.range(1, 999);
      h.destNet = kNet;
      h.destNode = 1;
      h.cost = 0;
      h.attribute = rng.chance(3) ? 0x0001 : 0;
      writeStored(dir / areaDir(a) / (std::to_string(i + 1) + ".MSG"), h, echoText(rng, h.origNode));
    }
  }
}

// One index record's fields; text fields blank-padded.
struct RecordFields {
  std::string from, to, subject;
  Stamp entry, origin;
  int textLength;
  std::int64_t textStart;
  int destNet, destNode, origNet, origNode, cost, status, attributes;
};

truvel::RecordBytes makeRecord(const RecordFields& f) {
  auto blank = [](auto& field, std::string_view text) {
    field.fill(' ');
    putText(field, text);
  };
  auto date = [](const Stamp& s) {
    return truvel::PackedDate{static_cast<std::uint8_t>(s.month), static_cast<std::uint8_t>(s.day),
                              static_cast<std::uint8_t>(s.year % 100)};
  };
  auto time = [](const Stamp& s) {
    return truvel::PackedTime{static_cast<std::uint8_t>(s.hour), static_cast<std::uint8_t>(s.minute),
                              static_cast<std::uint8_t>(s.second)};
  };
  truvel::BaseRecord r;
  blank(r.fromName, f.from);
  r.entryDate = date(f.entry);
  r.entryTime = time(f.entry);
  r.originDate = date(f.origin);
  r.originTime = time(f.origin);
  blank(r.subject, f.subject);
  r.textLength = static_cast<std::int16_t>(f.textLength);
  r.textStart = static_cast<std::int32_t>(f.textStart);
  blank(r.toName, f.to);
  r.destNet = static_cast<std::int16_t>(f.destNet);
  r.destNode = static_cast<std::int16_t>(f.destNode);
  r.origNet = static_cast<std::int16_t>(f.origNet);
  r.origNode = static_cast<std::int16_t>(f.origNode);
  r.cost = static_cast<std::int16_t>(f.cost);
  r.statusFlags = static_cast<std::uint8_t>(f.status);
  r.attributeFlags = static_cast<std::uint8_t>(f.attributes);
  return truvel::encodeRecord(r);
}

// What the board keeps: a user's text with CR LF line ends.
std::string boardText(Random& rng, bool echo) {
  const std::string tail = echo ? "--- KOMB\r\n * Origin: Bench Board (2:250/11)\r\n" : "";
  const auto target = static_cast<std::size_t>(rng.range(1100, 3072));
  return bodyLines(rng, target, tail.size(), "\r\n") + tail;
}

// Size of the stored message an export makes of `text`: the header, then
// the text with a CR appended and every LF after a CR dropped, then a NUL.
std::size_t exportedSize(const std::string& text) {
  std::size_t size = truvel::headerSize;
  char prev = 0;
  for (char c : text + "\r") {
    if (c == '\n' && prev == '\r') continue;  // a run of LFs after a CR all go; prev stays CR
    ++size;
    prev = c;
  }
  return size + 1;
}

struct BoardWriter {
  std::ofstream text, index;
  std::int64_t position = 1;  // 1-based position of the next text
};

std::string boardSuffix(int board) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", board % 1000);
  return buf;
}

void makeExportTree(const fs::path& dir, int total, std::uint64_t seed, bool netmailOnly) {
  Random rng{seed ^ 0x5EED0E59u};
  Plan plan = makePlan(total, netmailOnly);
  plan.netmailOthers = 0;
  writeNodeFiles(dir, plan);
  writePlan(dir, plan, total);

  std::string outList;
  auto fillBoard = [&](int board, int count, const std::string& targetDir, bool echo) {
    BoardWriter w;
    const fs::path base = dir / "base";
    w.text.open(base / ("MBase." + boardSuffix(board)), std::ios::binary | std::ios::trunc);
    w.index.open(base / ("MData." + boardSuffix(board)), std::ios::binary | std::ios::trunc);
    for (int i = 0; i < count; ++i) {
      const std::string text = boardText(rng, echo);
      RecordFields r;
      r.from = rng.chance(20) ? "Bench Operator" : personName(rng);
      r.to = echo ? (rng.chance(70) ? "All" : personName(rng)) : personName(rng);
      r.subject = subjectLine(rng);
      r.entry = randomStamp(rng);
      r.origin = r.entry;
      r.textLength = static_cast<int>(text.size());
      r.textStart = w.position;
      if (echo) {
        r.destNet = 0;
        r.destNode = 0;
        r.origNet = kNet;
        r.origNode = kNode;
        r.status = 0x20;  // echomail waiting to be sent
        r.attributes = 0;
      } else {
        r.destNet = rng.chance(60) ? kNet : rng.range(200, 299);
        r.destNode = rng.range(1, 999);
        r.origNet = kNet;
        r.origNode = kNode;
        r.status = 0x06;                       // netmail waiting, network message
        if (rng.chance(60)) r.status |= 0x08;  // private
        r.attributes = 0;
        if (rng.chance(50)) r.attributes |= 0x01;  // KillSent
        if (rng.chance(15)) r.attributes |= 0x08;  // Crash
      }
      r.cost = 0;
      const auto rec = makeRecord(r);
      w.text.write(text.data(), static_cast<std::streamsize>(text.size()));
      w.index.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
      w.position += static_cast<std::int64_t>(text.size());
      outList +=
          targetDir + std::to_string(i + kFirstExportNumber) + ".msg " + std::to_string(exportedSize(text)) + "\n";
    }
    if (!w.text || !w.index) throw std::runtime_error("cannot write board " + std::to_string(board));
  };
  fillBoard(kNetBoard, plan.netmail, "net/", false);
  for (std::size_t a = 0; a < plan.areaSizes.size(); ++a) fillBoard(areaBoard(a), plan.areaSizes[a], areaDir(a), true);
  writeFile(dir / "out.lst", outList);
}

int usage() {
  std::cerr << "usage: truvel-bench-gen import|export DIR N [SEED] [netmail]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) return usage();
  const std::string_view mode = argv[1];
  const fs::path dir = argv[2];
  const long total = std::strtol(argv[3], nullptr, 10);
  const std::uint64_t seed = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 1989;
  const bool netmailOnly = argc == 6 && std::string_view(argv[5]) == "netmail";
  if (total < 1 || total > 5'000'000 || (mode != "import" && mode != "export") || (argc == 6 && !netmailOnly))
    return usage();
  if (netmailOnly && total >= truvel::baseLimit) {
    std::cerr << "truvel-bench-gen: a board holds fewer than " << truvel::baseLimit << " messages\n";
    return 2;
  }
  try {
    if (fs::exists(dir) && !fs::is_empty(dir)) {
      std::cerr << "truvel-bench-gen: " << dir << " is not empty\n";
      return 1;
    }
    fs::create_directories(dir);
    if (mode == "import")
      makeImportTree(dir, static_cast<int>(total), seed, netmailOnly);
    else
      makeExportTree(dir, static_cast<int>(total), seed, netmailOnly);
  } catch (const std::exception& e) {
    std::cerr << "truvel-bench-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
