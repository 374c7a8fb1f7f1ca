// One message appended to a board as the toss appends a batch of one: its
// text, then its record pointing at it.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/message_base.h"

namespace testing_support {

// Sets the record's textStart and textLength to where its text went.
inline void appendOne(truvel::Board& board, std::string_view text, truvel::BaseRecord& rec) {
  rec.textStart = static_cast<int32_t>(board.appendTexts(text, {text.size()}).start);
  rec.textLength = static_cast<int16_t>(text.size());
  const truvel::RecordBytes bytes = truvel::encodeRecord(rec);
  board.appendRecords({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace testing_support
