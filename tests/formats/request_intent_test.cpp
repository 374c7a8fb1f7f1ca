// The intent of a request's lines: what is written is read back whole, and
// a file that a cut tore reads as no intent at all.
#include <gtest/gtest.h>

#include "formats/request_intent.h"

using namespace truvel;

TEST(FormatsRequestIntent, ReadsBackWhatWasWrittenAndATornFileIsNone) {
  const RequestIntent intent{
      213, 70001, "12.msg", "00FA0007.REQ", 4096, "NODELIST.ARC\r\nFILES.LST\r\n", 0x0123456789abcdefull};
  const std::string whole = encodeRequestIntent(intent);
  auto back = decodeRequestIntent(whole);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->board, 213);
  EXPECT_EQ(back->record, 70001);
  EXPECT_EQ(back->message, "12.msg");
  EXPECT_EQ(back->list, "00FA0007.REQ");
  EXPECT_EQ(back->before, 4096);
  EXPECT_EQ(back->lines, intent.lines);
  EXPECT_EQ(back->messageHash, intent.messageHash);
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(decodeRequestIntent(whole.substr(0, n))) << n;
  std::string changed = whole;
  changed[whole.find("4096")] = '5';
  EXPECT_FALSE(decodeRequestIntent(changed));
}

TEST(FormatsRequestIntent, AnIntentWithoutTheMessagesHashIsStillRead) {
  RequestIntent earlier{2, 5, "3.msg", "00FA0007.REQ", 0, "A.TXT\r\n", std::nullopt};
  auto back = decodeRequestIntent(encodeRequestIntent(earlier));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->record, 5);
  EXPECT_FALSE(back->messageHash.has_value());
}
