// A stored message from outside, tossed into a throw-away base: first
// byte the options, the rest the file. Whatever the bytes, the toss must
// not stop the run, the base must stay whole records that point inside
// the text file, and the file is either tossed, kept, or renamed .BAK.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "formats/areas_file.h"
#include "formats/mail_directory.h"
#include "formats/stored_message.h"
#include "fuzz_support.h"
#include "import/prepare_message.h"
#include "import/toss_directory.h"
#include "run/exit_statuses.h"

using namespace truvel;

namespace {

int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void checkBase() {
  const std::string& dir = fuzz::scratchDir();
  int64_t indexSize = sizeOf(dir + "base/MData.001");
  int64_t textSize = sizeOf(dir + "base/MBase.001");
  if (indexSize < 0) return;
  if (indexSize % static_cast<int64_t>(recordSize) != 0) std::abort();
  FILE* f = std::fopen((dir + "base/MData.001").c_str(), "rb");
  RecordBytes bytes;
  while (std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) {
    BaseRecord r = decodeRecord(bytes);
    if (r.textLength < 0 || r.textStart < 1 || r.textStart - 1 + r.textLength > textSize) std::abort();
    if (encodeRecord(r) != bytes) std::abort();
  }
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::string_view file = fuzz::asText(data + 1, size - 1);

  HeaderBytes headerBytes{};
  std::memcpy(headerBytes.data(), file.data(), std::min(file.size(), headerBytes.size()));
  MessageHeader header = decodeHeader(headerBytes);
  if (encodeHeader(header) != headerBytes) std::abort();

  TextOptions textOptions{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};
  std::string text(file.substr(std::min(file.size(), headerSize)));
  std::string converted = convertText(text, textOptions);
  // The PATH part may double a text past 32767 bytes; the base stores it
  // cut, which checkBase holds to (a longer length would read negative).
  if (!converted.empty() && converted.back() == ' ') std::abort();

  const std::string& dir = fuzz::scratchDir();
  ::mkdir((dir + "base").c_str(), 0755);
  ::mkdir((dir + "net").c_str(), 0755);
  fuzz::removeScratch("base/MData.001");
  fuzz::removeScratch("base/MBase.001");
  fuzz::writeScratch("net/2.msg", file);

  fuzz::Context c;
  TossSettings s;
  s.baseDir = "base/";
  s.ourNet = header.destNet;
  s.ourNode = header.destNode;
  s.noKill = (options & 8) != 0;
  s.keepSeenBy = textOptions.keepSeenBy;
  s.keepCtrlA = textOptions.keepCtrlA;
  s.sysopName = "Sam Sysop";
  s.sysopAlias = (options & 32) ? "" : "The Boss";
  const bool echo = (options & 16) != 0;
  const MailDirectory job{echo, "net/", 1, echo ? "FUZZ" : ""};
  try {
    tossDirectory(job, s, c.host->fs, c.output);
  } catch (const Failure&) {
    std::abort();  // one bad file would stop every later run at the same place
  }
  checkBase();
  // Tossed, kept or renamed: no claim or temporary is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "net")) {
    const std::string name = entry.path().filename().string();
    if (name != "2.msg" && name != "2.BAK") std::abort();
  }
  fuzz::removeScratch("net/2.msg");
  fuzz::removeScratch("net/2.BAK");
  return 0;
}
