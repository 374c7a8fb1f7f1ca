/*
 * Gives tests scratch directories, whole-file access and hand-built binary records. The record
 * builders start from a zeroed string of fixed size and lay fields over it at literal offsets
 * through putField, putLe16 and putLe32, so a field that is not set keeps its zero bytes.
 * addBoardMessages ties the parts together: it reads a board's two files, appends texts and
 * records in memory, and writes both files back whole. The file helpers throw when a file cannot
 * be opened, while listDir and the directory cleanup pass over errors.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so afterwards `templ` holds the name of the
  // directory made.
  std::string templ = (fs::temp_directory_path() / "truvel-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code the filesystem calls do not throw, which a destructor must not let happen.
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are passed over because changing permissions follows a link and could alter a
    // directory outside this one. A directory gets its permissions before the increment descends
    // into it.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an end iterator, so the result is then an empty list.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string parameterFile(const std::string& logFile, const std::string& sysop, int zone, int net, int node,
                          const std::string& alias) {
  return crlfLines({logFile, "line 2", sysop, "line 4", "line 5", "line 6", "line 7", std::to_string(zone),
                    std::to_string(net), std::to_string(node), alias});
}

void putLe16(std::string& b, std::size_t o, int v) {
  // The unsigned cast keeps the low 16 bits, so -2 becomes 0xFFFE and is stored as FE FF. The
  // string must already reach past offset o + 1.
  auto u = static_cast<uint16_t>(v);
  b[o] = static_cast<char>(u & 0xFF);
  b[o + 1] = static_cast<char>(u >> 8);
}

void putLe32(std::string& b, std::size_t o, long v) {
  auto u = static_cast<uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) b[o + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int le16(const std::string& b, std::size_t o) {
  // Each char goes through uint8_t first, or a byte of 0x80 and above would be sign-extended and
  // spoil the other half. The bytes FF FF read back as -1.
  return static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8)));
}

long le32(const std::string& b, std::size_t o) {
  uint32_t u = 0;
  for (std::size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(b[o + i])) << (8 * i);
  // The cast to 32 signed bits restores negative values even where long is 64 bits wide.
  return static_cast<int32_t>(u);
}

namespace {

void putField(std::string& b, std::size_t offset, std::size_t width, const std::string& value, char pad) {
  // A value longer than the field is cut at `width` with no terminator, and a shorter one is
  // padded: "ab" in four bytes with a blank pad gives "ab" and two blanks.
  for (std::size_t i = 0; i < width; ++i) b[offset + i] = i < value.size() ? value[i] : pad;
}

}  // namespace

std::string StoredMsg::bytes() const {
  std::string b(190, '\0');
  putField(b, 0, 36, from, '\0');
  putField(b, 36, 36, to, '\0');
  putField(b, 72, 72, subject, '\0');
  putField(b, 144, 20, dateTime, '\0');
  putLe16(b, 166, destNode);
  putLe16(b, 168, origNode);
  putLe16(b, 170, cost);
  putLe16(b, 172, origNet);
  putLe16(b, 174, destNet);
  putLe16(b, 176, destZone);
  putLe16(b, 178, origZone);
  putLe16(b, 180, destPoint);
  putLe16(b, 182, origPoint);
  putLe16(b, 186, attribute);
  // Patches go on last so they can override any field above. The header keeps its 190 bytes as
  // long as a patch ends within it.
  for (const auto& [offset, raw] : patches) b.replace(offset, raw.size(), raw);
  return b + text;
}

std::string BaseRec::bytes() const {
  std::string b(177, '\0');
  putField(b, 0, 34, fromName, ' ');
  // Four groups of three bytes fill offsets 34 to 45, just between the sender's name and the
  // subject at 46.
  for (std::size_t i = 0; i < 3; ++i) {
    b[34 + i] = static_cast<char>(entryDate[i]);
    b[37 + i] = static_cast<char>(entryTime[i]);
    b[40 + i] = static_cast<char>(originDate[i]);
    b[43 + i] = static_cast<char>(originTime[i]);
  }
  putField(b, 46, 71, subject, ' ');
  putLe16(b, 117, textLength);
  putLe32(b, 119, textStart);
  putField(b, 123, 34, toName, ' ');
  putLe16(b, 157, destNet);
  putLe16(b, 159, destNode);
  b[161] = static_cast<char>(destAux);
  putLe16(b, 162, origNet);
  putLe16(b, 164, origNode);
  b[166] = static_cast<char>(origAux);
  putLe16(b, 167, cost);
  b[169] = static_cast<char>(statusFlags);
  b[170] = static_cast<char>(attributeFlags);
  return b;
}

std::string boardFile(const char* prefix, int board) {
  char buf[32];
  // The remainder keeps a board number of zero or more to three digits: 7 gives ".007", and so
  // does 1007.
  std::snprintf(buf, sizeof buf, "%s.%03d", prefix, board % 1000);
  return buf;
}

std::vector<BaseRec> addBoardMessages(const fs::path& baseDir, int board,
                                      const std::vector<std::pair<BaseRec, std::string>>& messages) {
  fs::create_directories(baseDir);
  auto textPath = baseDir / boardFile("MBase", board);
  auto indexPath = baseDir / boardFile("MData", board);
  std::string texts = fs::exists(textPath) ? readFile(textPath) : std::string();
  std::string index = fs::exists(indexPath) ? readFile(indexPath) : std::string();
  std::vector<BaseRec> written;
  for (const auto& [given, text] : messages) {
    BaseRec rec = given;
    // Text positions count from 1. In an empty file the first text starts at 1, and after a text
    // of 10 bytes the next starts at 11. This must be taken before the text is appended.
    rec.textStart = static_cast<long>(texts.size()) + 1;
    rec.textLength = static_cast<int>(text.size());
    texts += text;
    index += rec.bytes();
    written.push_back(rec);
  }
  writeFile(textPath, texts);
  writeFile(indexPath, index);
  return written;
}

void addBoardMessage(const fs::path& baseDir, int board, BaseRec rec, const std::string& text) {
  addBoardMessages(baseDir, board, {{rec, text}});
}

}  // namespace testing_support
