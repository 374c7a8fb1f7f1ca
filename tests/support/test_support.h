// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, and byte builders for stored messages and base records that are
// written from the layouts by hand, independent of the product's own code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "report/failure_codes.h"

namespace testing_support {

namespace fs = std::filesystem;

// The program's banner line, spelt out here alone for every test.
inline const std::string bannerLine = "-=-=TRUVEL v1.41=-=-";
// The banner as the console shows it: two blank lines, the banner, one more.
inline const std::vector<std::string> bannerLines = {" ", " ", bannerLine, " "};

// A fresh directory under the system's temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes);
std::string readFile(const fs::path& path);
// Sorted names of the entries of a directory.
std::vector<std::string> listDir(const fs::path& dir);

// Lines joined with CR LF after each.
std::string crlfLines(const std::vector<std::string>& lines);

// A KOMBPARM.KMB of eleven lines: log, sysop, zone, net, node, alias.
std::string parameterFile(const std::string& logFile, const std::string& sysop, int zone, int net, int node,
                          const std::string& alias);

void putLe16(std::string& bytes, std::size_t offset, int value);
void putLe32(std::string& bytes, std::size_t offset, long value);
int le16(const std::string& bytes, std::size_t offset);
long le32(const std::string& bytes, std::size_t offset);

// A stored message: the 190-byte header built field by field, then the text.
struct StoredMsg {
  std::string from, to, subject, dateTime = "14 Mar 89  09:05:30";
  int destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  int destZone = 0, origZone = 0, destPoint = 0, origPoint = 0;
  int attribute = 0;
  std::string text;
  // Raw bytes to lay over the header after the fields (offset, bytes).
  std::vector<std::pair<std::size_t, std::string>> patches;
  std::string bytes() const;
};

// A 177-byte base record, blank-padded text fields.
struct BaseRec {
  std::string fromName, subject, toName;
  uint8_t entryDate[3] = {3, 14, 89}, entryTime[3] = {9, 5, 30};
  uint8_t originDate[3] = {3, 14, 89}, originTime[3] = {9, 5, 30};
  int textLength = 0;
  long textStart = 0;
  int destNet = 0, destNode = 0, origNet = 0, origNode = 0, cost = 0;
  uint8_t destAux = 0, origAux = 0, statusFlags = 0, attributeFlags = 0;
  std::string bytes() const;
};

// Appends a text to MBase and its record to MData the way the board does.
void addBoardMessage(const fs::path& baseDir, int board, BaseRec rec, const std::string& text);
// The same for many messages in one write of each file (a large board);
// gives the records as written, text start and length filled in.
std::vector<BaseRec> addBoardMessages(const fs::path& baseDir, int board,
                                      const std::vector<std::pair<BaseRec, std::string>>& messages);

std::string boardFile(const char* prefix, int board);  // "MData.007"

// The code of the failure `operation` raises; 0 when it raises none.
int failureOf(auto&& operation) {
  try {
    operation();
  } catch (const truvel::Failure& f) {
    return f.code;
  }
  return 0;
}

}  // namespace testing_support
