// The intent of an export batch: what is written is read back whole; a
// file that a cut tore, or one naming anything but a bare n.msg name,
// reads as no intent at all.
#include <gtest/gtest.h>

#include "formats/export_intent.h"

using namespace truvel;

TEST(FormatsExportIntent, ReadsBackWhatWasWrittenAndATornFileIsNone) {
  const ExportIntent intent{.board = 7,
                            .entries = {{.record = 1, .name = "2.msg", .size = 192, .hash = 0xfedcba9876543210ull},
                                        {.record = 513, .name = "32767.MSG", .size = 70000, .hash = 1}}};
  const std::string whole = encodeExportIntent(intent);
  auto back = decodeExportIntent(whole);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->board, 7);
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->entries[1].record, 513);
  EXPECT_EQ(back->entries[1].name, "32767.MSG");
  EXPECT_EQ(back->entries[0].size, 192);
  EXPECT_EQ(back->entries[0].hash, 0xfedcba9876543210ull);
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(decodeExportIntent(whole.substr(0, n))) << n;
}

TEST(FormatsExportIntent, OnlyBareMessageNamesAreTaken) {
  const struct {
    const char* name;
    bool bare;
  } cases[] = {{"2.msg", true}, {"12.MSG", true},   {"../2.msg", false},   {"a/2.msg", false},
               {".msg", false}, {"2.msg.x", false}, {"123456.msg", false}, {"-2.msg", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(bareMessageName(c.name), c.bare) << c.name;
    const ExportIntent intent{.board = 1, .entries = {{.record = 1, .name = c.name, .size = 1, .hash = 1}}};
    EXPECT_EQ(decodeExportIntent(encodeExportIntent(intent)).has_value(), c.bare) << c.name;
  }
}

TEST(FormatsExportIntent, AMessagesHashTakesItsBytesAWordAtATimeThenItsLength) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view bytes;
    uint64_t hash;
  } cases[] = {{""sv, 0xaf63bd4c8601b7dfull},
               {"a"sv, 0x089be307b544f397ull},
               {"abcdefgh"sv, 0xe8f7192949dab24cull},
               {"abcdefgh\0"sv, 0xb6ad46287eb41fb7ull},  // a zero filled up is told by the length
               {"abcdefghi"sv, 0xb7dbaa287fb4fa62ull}};
  for (const auto& c : cases) EXPECT_EQ(messageHash(c.bytes), c.hash) << c.bytes.size();
}
