// The fixed code tables of the packed format, shared by explode and implode.
//
// All three alphabets (length classes, the high part of a distance, literal
// bytes) use fixed canonical codes that are never sent: only each symbol's
// code length is given here.  Codes are assigned in order of (length,
// symbol) as in deflate, then every bit is inverted, and they are sent
// leftmost bit first into a stream that is read from bit 0 of each byte
// upwards.  So a decoder that peeks the next n bits as an integer sees the
// code bit-reversed; `kLengthCode` and friends hold codes in that reversed
// form, ready for a least-significant-bit-first writer or a look-up table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dcl::codes {

// Length classes: class c covers kLengthBase[c] .. + 2^kLengthExtra[c] - 1.
// The top of class 15 (264 + 255 = 519) is the end code.
inline constexpr std::array<std::uint8_t, 16> kLengthBits = {
    3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr std::array<std::uint16_t, 16> kLengthBase = {
    2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr std::array<std::uint8_t, 16> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr unsigned kEndLength = 519;

// High part of (distance - 1): 1 symbol of 2 bits, 2 of 4, 4 of 5, 15 of 6,
// 26 of 7, 16 of 8.
inline constexpr std::array<std::uint8_t, 64> kDistanceBits = [] {
  std::array<std::uint8_t, 64> bits{};
  for (unsigned s = 0; s < 64; ++s)
    bits[s] = s < 1 ? 2 : s < 3 ? 4 : s < 7 ? 5 : s < 22 ? 6 : s < 48 ? 7 : 8;
  return bits;
}();

// Literal bytes when literals are coded (header byte 0 = 1).
inline constexpr std::array<std::uint8_t, 256> kLiteralBits = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

inline constexpr unsigned kMaxLengthBits = 7;
inline constexpr unsigned kMaxDistanceBits = 8;
inline constexpr unsigned kMaxLiteralBits = 13;

// The codes of an alphabet by the rule above, bit-reversed (first bit sent
// in bit 0).
template <std::size_t N>
constexpr std::array<std::uint16_t, N> canonical_codes(
    const std::array<std::uint8_t, N>& bits) {
  std::array<std::uint16_t, N> codes{};
  unsigned code = 0, prev_len = 0;
  bool first = true;
  for (unsigned len = 1; len <= 16; ++len) {
    for (std::size_t s = 0; s < N; ++s) {
      if (bits[s] != len) continue;
      if (first) {
        first = false;
      } else {
        code = (code + 1) << (len - prev_len);
      }
      prev_len = len;
      unsigned inverted = ~code & ((1u << len) - 1);
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i)
        reversed |= ((inverted >> (len - 1 - i)) & 1u) << i;
      codes[s] = static_cast<std::uint16_t>(reversed);
    }
  }
  return codes;
}

inline constexpr auto kLengthCode = canonical_codes(kLengthBits);
inline constexpr auto kDistanceCode = canonical_codes(kDistanceBits);
inline constexpr auto kLiteralCode = canonical_codes(kLiteralBits);

// Decoding table for the next `Width` bits: entry = symbol | code length << 8.
// Every code set is complete, so every entry is filled.
template <unsigned Width, std::size_t N>
constexpr std::array<std::uint16_t, (1u << Width)> decode_table(
    const std::array<std::uint8_t, N>& bits,
    const std::array<std::uint16_t, N>& codes) {
  std::array<std::uint16_t, (1u << Width)> table{};
  for (std::size_t s = 0; s < N; ++s)
    for (unsigned i = codes[s]; i < (1u << Width); i += 1u << bits[s])
      table[i] = static_cast<std::uint16_t>(s | bits[s] << 8);
  return table;
}

}  // namespace dcl::codes
