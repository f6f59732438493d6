// Fuzz target for the old-style LZW decoder: any bytes as a code stream,
// into an output block whose size the first two bytes choose. The decoder
// must stay inside both blocks (they are exactly sized, so the sanitizers
// see a stray byte) and return a count no larger than the block or a
// documented error. Stopping when the output is full must not change what
// comes before: a second run into half the room gives the first half.
// Seeds (seeds/): two size bytes and an old-style stream of photo-like,
// run and literal data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "converter/lzw_compat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t capacity = (uint32_t{data[0]} << 8 | data[1]) * 4;  // 0 to 262,140
  size_t n = size - 2;
  std::unique_ptr<unsigned char[]> in(new unsigned char[n ? n : 1]);
  std::memcpy(in.get(), data + 2, n);
  lzw_is_compat_stream(in.get(), static_cast<uint32_t>(n));
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity ? capacity : 1]);
  int64_t r = lzw_decode_compat(in.get(), out.get(), static_cast<uint32_t>(n), capacity);
  if (r != kLzwDamaged && (r < 0 || r > capacity)) std::abort();
  if (r > 1) {
    uint32_t half = static_cast<uint32_t>(r / 2);
    std::unique_ptr<unsigned char[]> part(new unsigned char[half]);
    if (lzw_decode_compat(in.get(), part.get(), static_cast<uint32_t>(n), half) != half) std::abort();
    if (std::memcmp(part.get(), out.get(), half) != 0) std::abort();
  }
  return 0;
}
