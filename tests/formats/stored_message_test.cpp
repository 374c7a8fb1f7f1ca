// The 190-byte stored-message header: every field at its offset, numbers
// little-endian and signed, text fields kept as raw bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/formats_fixtures.h"
#include "formats/message_base.h"
#include "formats/stored_message.h"

using namespace truvel;
using namespace formats_fixtures;

namespace {

// A known header, written by hand. Each field holds a value that no other
// field holds, so a field read from a wrong offset shows.
std::string knownHeader() {
  // Bytes that no entry covers must be NUL: the encoding test below fills the rest of its text
  // fields with NUL and expects these same 190 bytes.
  return block(190,
               {
                   {0, fromHex("41 6E 6E 00 FF 5A")},             // "Ann", NUL, then raw bytes that must survive
                   {36, fromHex("42 6F 62 00 80 7F")},            // "Bob"
                   {72, fromHex("48 69 00")},                     // "Hi"
                   {135, fromHex("01 02 03 04 05 06 07 08 09")},  // the subject's last nine bytes
                   {144, fromHex("31 34 20 4D 61 72 20 38 39 20 20 30 39 3A 30 35 3A 33 30 00")},  // 14 Mar 89 09:05:30
                   {164, fromHex("05 00")},                                                        // timesRead 5
                   {166, fromHex("FF FF")},                                                        // destNode -1
                   {168, fromHex("34 12")},                                                        // origNode 0x1234
                   {170, fromHex("00 80")},                                                        // cost -32768
                   {172, fromHex("FF 7F")},                                                        // origNet 32767
                   {174, fromHex("FA 00")},                                                        // destNet 250
                   {176, fromHex("02 00")},                                                        // destZone 2
                   {178, fromHex("01 00")},                                                        // origZone 1
                   {180, fromHex("07 00")},                                                        // destPoint 7
                   {182, fromHex("AB CD")},                                                        // origPoint 0xCDAB
                   {184, fromHex("10 27")},                                                        // replyTo 10000
                   {186, fromHex("81 08")},  // attribute: Private, KillSent, FileRequest
                   {188, fromHex("FE FF")},  // nextReply -2
               });
}

// Copies a whole header's worth of bytes whatever the length of s, so s must hold at least that
// many. The callers here pass 190-byte blocks.
HeaderBytes toBytes(const std::string& s) {
  HeaderBytes b{};
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// The text may be at most N bytes long, since the copy goes by its length and not by the field's.
// Filling first leaves NULs behind a shorter text.
template <std::size_t N>
void setText(std::array<char, N>& field, const std::string& bytes) {
  field.fill('\0');
  std::memcpy(field.data(), bytes.data(), bytes.size());
}

}  // namespace

TEST(FormatsHeader, DecodesEveryFieldOfAKnownHeader) {
  MessageHeader h = decodeHeader(toBytes(knownHeader()));
  // The bytes FF 5A lie behind the NUL that ends "Ann". The comparison covers all 36 bytes, so a
  // decoder that stopped at the NUL would fail here.
  EXPECT_EQ(asString(h.fromUserName), padded(fromHex("41 6E 6E 00 FF 5A"), 36, '\0'));
  EXPECT_EQ(asString(h.toUserName), padded(fromHex("42 6F 62 00 80 7F"), 36, '\0'));
  // All 72 bytes count, up to the 01 to 09 at the end, which shows that the subject runs right up
  // to the date at offset 144.
  EXPECT_EQ(asString(h.subject), knownHeader().substr(72, 72));
  // The 19 characters and the closing NUL fill the 20 bytes from 144 to 163.
  EXPECT_EQ(asString(h.dateTime), std::string("14 Mar 89  09:05:30", 19) + '\0');
  EXPECT_EQ(h.timesRead, 5);
  EXPECT_EQ(h.destNode, -1);
  EXPECT_EQ(h.origNode, 0x1234);
  EXPECT_EQ(h.cost, -32768);
  EXPECT_EQ(h.origNet, 32767);
  EXPECT_EQ(h.destNet, 250);
  EXPECT_EQ(h.destZone, 2);
  EXPECT_EQ(h.origZone, 1);
  EXPECT_EQ(h.destPoint, 7);
  // AB CD read little-endian is 0xCDAB, or 52651, which is beyond a signed 16-bit number and so
  // reads as -12885. The cast gives the expected value the same sign.
  EXPECT_EQ(h.origPoint, static_cast<int16_t>(0xCDAB));
  EXPECT_EQ(h.replyTo, 10000);
  // The attribute stays two separate bytes in file order and is not joined into a number.
  EXPECT_EQ(h.attribute[0], 0x81);
  EXPECT_EQ(h.attribute[1], 0x08);
  EXPECT_EQ(h.nextReply, -2);

  // Encoding the decoded header must give back every byte, including those behind the NULs in the
  // names.
  HeaderBytes again = encodeHeader(h);
  EXPECT_EQ(asString(again), knownHeader());
}

// No decoded value goes in here, so the encoder is held to the handwritten bytes on its own, and a
// mistake that decoder and encoder share cannot cancel out.
TEST(FormatsHeader, EncodesAHeaderBuiltFieldByFieldToTheKnownBytes) {
  MessageHeader h;
  setText(h.fromUserName, fromHex("41 6E 6E 00 FF 5A"));
  setText(h.toUserName, fromHex("42 6F 62 00 80 7F"));
  setText(h.subject, knownHeader().substr(72, 72));
  setText(h.dateTime, std::string("14 Mar 89  09:05:30"));
  h.timesRead = 5;
  h.destNode = -1;
  h.origNode = 0x1234;
  h.cost = -32768;
  h.origNet = 32767;
  h.destNet = 250;
  h.destZone = 2;
  h.origZone = 1;
  h.destPoint = 7;
  h.origPoint = static_cast<int16_t>(0xCDAB);
  h.replyTo = 10000;
  h.attribute = {0x81, 0x08};
  h.nextReply = -2;
  EXPECT_EQ(asString(encodeHeader(h)), knownHeader());
}

TEST(FormatsHeader, AttributeBitsNumberAcrossTheTwoBytesInFileOrder) {
  struct Case {
    std::array<uint8_t, 2> bytes;
    int bit;
  };
  // Bits 0-7 lie in byte 186, bits 8-15 in byte 187.
  for (const Case& c : {Case{{0x00, 0x08}, 11}, Case{{0x01, 0x00}, 0}, Case{{0x80, 0x00}, 7}, Case{{0x00, 0x01}, 8},
                        Case{{0x00, 0x80}, 15}}) {
    SCOPED_TRACE(c.bit);
    // Trying all 16 numbers shows that the one set bit answers to its own number and to no other.
    // For {0x00, 0x08} it is bit 3 of the second byte, so 8 + 3 = 11.
    for (int n = 0; n < 16; ++n) EXPECT_EQ(testBit(c.bytes, n), n == c.bit) << "bit " << n;
    // Both calls return the changed pair, so starting from zero and going back to zero checks that
    // no neighbouring bit is touched.
    EXPECT_EQ(setBit(std::array<uint8_t, 2>{}, c.bit), c.bytes);
    EXPECT_EQ(clearBit(c.bytes, c.bit), (std::array<uint8_t, 2>{}));
  }
  // Decoding keeps the byte order, so a header's FileRequest bit tests true.
  MessageHeader h = decodeHeader(toBytes(block(190, {{186, fromHex("00 08")}})));
  EXPECT_TRUE(testBit(h.attribute, attr::fileRequest));
  EXPECT_FALSE(testBit(h.attribute, attr::local));
}

// The mark must begin at the subject's first byte and match in case. What follows its 36 bytes
// does not matter.
TEST(FormatsHeader, HighWaterMarkIsTheFirst36SubjectBytesExactly) {
  const std::string mark = "ConfMail High Water Mark Stored Here";
  ASSERT_EQ(mark.size(), 36u);
  std::string lastChanged = mark;
  // Index 35 is the mark's last byte, so this case fails a comparison that stops one byte early.
  lastChanged[35] = 'E';
  struct Case {
    std::string subject;
    bool isMark;
  };
  for (const Case& c : {
           Case{mark, true},
           Case{mark + " and whatever follows", true},
           Case{"c" + mark.substr(1), false},
           Case{lastChanged, false},
           Case{mark.substr(0, 35), false},
           Case{" " + mark, false},
       }) {
    SCOPED_TRACE(c.subject);
    // The longest subject here is 36 + 21 = 57 bytes and stays inside the 72-byte field, so it
    // cannot run into the date.
    MessageHeader h = decodeHeader(toBytes(block(190, {{72, c.subject}})));
    EXPECT_EQ(isHighWaterMark(h), c.isMark);
  }
}
