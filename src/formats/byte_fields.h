// Fields of the fixed-layout files, read and written at their offsets:
// little-endian numbers and raw text bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace truvel {

int16_t getInt16(const uint8_t* at);
void putInt16(uint8_t* at, int16_t value);
int32_t getInt32(const uint8_t* at);
void putInt32(uint8_t* at, int32_t value);

template <std::size_t Size, std::size_t N>
void getText(const std::array<uint8_t, Size>& bytes, std::size_t offset, std::array<char, N>& field) {
  static_assert(N <= Size);
  std::memcpy(field.data(), bytes.data() + offset, N);
}

template <std::size_t Size, std::size_t N>
void putText(std::array<uint8_t, Size>& bytes, std::size_t offset, const std::array<char, N>& field) {
  static_assert(N <= Size);
  std::memcpy(bytes.data() + offset, field.data(), N);
}

}  // namespace truvel
