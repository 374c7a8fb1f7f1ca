/*
 * Assembles and splits little-endian numbers a byte at a time, so the result depends on neither
 * the host's byte order nor the alignment of the pointer.
 */
#include "formats/byte_fields.h"

namespace truvel {

int16_t getInt16(const uint8_t* at) { return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8))); }

void putInt16(uint8_t* at, int16_t value) {
  auto u = static_cast<uint16_t>(value);
  // Low byte first: 258 (0x0102) is stored as 02 01.
  at[0] = static_cast<uint8_t>(u & 0xFF);
  at[1] = static_cast<uint8_t>(u >> 8);
}

int32_t getInt32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24));
}

void putInt32(uint8_t* at, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace truvel
