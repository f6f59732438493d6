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

#include "converter/lzw/lzw_compat.h"
#include "fuzz/lzw/stream_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LzwStreamCase c;
  if (!c.parse(data, size)) return 0;
  lzw_is_compat_stream(c.in.get(), c.in_len);
  int64_t r = lzw_decode_compat(c.in.get(), c.out.get(), c.in_len, c.capacity);
  if (r != kLzwDamaged && (r < 0 || r > c.capacity)) std::abort();
  if (r > 1) {
    uint32_t half = static_cast<uint32_t>(r / 2);
    std::unique_ptr<unsigned char[]> part(new unsigned char[half]);
    if (lzw_decode_compat(c.in.get(), part.get(), c.in_len, half) != half) std::abort();
    if (std::memcmp(part.get(), c.out.get(), half) != 0) std::abort();
  }
  return 0;
}
