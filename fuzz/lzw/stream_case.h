// The input both LZW decoder targets take: two bytes that choose the
// output block's size, then the code stream. Both blocks are exactly
// sized, so the sanitizers see a byte read or written past either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

struct LzwStreamCase {
  std::unique_ptr<unsigned char[]> in;
  uint32_t in_len = 0;
  std::unique_ptr<unsigned char[]> out;
  uint32_t capacity = 0;  // 0 to 262,140

  /// False when the input is too short to say a size.
  bool parse(const uint8_t* data, size_t size) {
    if (size < 2) return false;
    capacity = (uint32_t{data[0]} << 8 | data[1]) * 4;
    in_len = static_cast<uint32_t>(size - 2);
    in.reset(new unsigned char[in_len ? in_len : 1]);
    std::memcpy(in.get(), data + 2, in_len);
    out.reset(new unsigned char[capacity ? capacity : 1]);
    return true;
  }
};
