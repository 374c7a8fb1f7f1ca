// The text of an exported stored message: CR LF pairs become CR, a CR and a
// NUL end it, every other byte passes unchanged.
#include <gtest/gtest.h>

#include "export/export_bench.h"

using namespace export_bench;

using namespace std::string_literals;

TEST(ExportText, LineEndsAreConverted) {
  struct Case {
    const char* what;
    std::string stored, written;
  };
  const Case cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", "one\rtwo\r\r\0"s},
      {"CR lines pass unchanged", "one\rtwo\r", "one\rtwo\r\r\0"s},
      {"a CR followed by several LFs loses them all", "one\r\n\n\ntwo", "one\rtwo\r\0"s},
      {"a LF that follows no CR stays", "one\ntwo\n\r\n", "one\ntwo\n\r\r\0"s},
      {"a leading empty line is converted too", "\r\nfirst\r\n", "\rfirst\r\r\0"s},
      {"empty lines in a row", "\r\n\r\n\r\n", "\r\r\r\r\0"s},
      {"soft CR, NUL and 8-bit bytes pass", "a\x8d\nb\0c\xe9\r\n"s, "a\x8d\nb\0c\xe9\r\r\0"s},
      {"an empty text: 192 bytes in all", "", "\r\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    BaseRec rec;
    rec.statusFlags = 0x06;
    std::string file = b.exportOne(rec, c.stored);
    ASSERT_GE(file.size(), 190u);
    EXPECT_EQ(file.substr(190), c.written);
  }
}

TEST(ExportText, OnlyTheRecordsOwnBytesAreTaken) {
  // Three texts side by side in MBase; the middle one is exported.
  Bench b;
  BaseRec rec;
  addBoardMessage(b.base(), board, rec, "FIRST\r\n");
  rec.statusFlags = 0x06;
  addBoardMessage(b.base(), board, rec, "middle\r\n");
  rec.statusFlags = 0;
  addBoardMessage(b.base(), board, rec, "LAST\r\n");
  b.writeRecord(2, "2.msg");
  EXPECT_EQ(readFile(b.net() / "2.msg").substr(190), "middle\r\r\0"s);
}
