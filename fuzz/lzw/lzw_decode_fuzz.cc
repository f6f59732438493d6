// Fuzz target for the LZW decoder: any bytes as a code stream, into an
// output block whose size the first two bytes choose. The decoder must stay
// inside both blocks (the buffers are exactly sized, so the sanitizers see
// a stray byte), return a count no larger than the block or a documented
// error, and whatever it decodes must survive a trip through the encoder.
// Seeds (seeds/): two size bytes and a stream from this encoder or
// libtiff's, for photo-like, document-like, random and run data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "converter/lzw/lzw.h"
#include "fuzz/lzw/stream_case.h"

namespace {

void round_trip(const unsigned char* data, uint32_t n) {
  if (n == 0) return;
  // Exactly the bound: a stream that overran it would show.
  uint64_t bound = lzw_encode_bound(n);
  std::unique_ptr<unsigned char[]> stream(new unsigned char[bound]);
  int64_t len = lzw_encode_block(const_cast<unsigned char*>(data), stream.get(),
                                 static_cast<uint32_t>(bound), n);
  if (len <= 0) std::abort();
  std::unique_ptr<unsigned char[]> back(new unsigned char[n]);
  if (lzw_decode(stream.get(), back.get(), static_cast<uint32_t>(len), n) != n) std::abort();
  if (std::memcmp(back.get(), data, n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LzwStreamCase c;
  if (!c.parse(data, size)) return 0;
  int64_t r = lzw_decode(c.in.get(), c.out.get(), c.in_len, c.capacity);
  if (r != kLzwDamaged && (r < 0 || r > c.capacity)) std::abort();
  if (r > 0) round_trip(c.out.get(), static_cast<uint32_t>(r));
  return 0;
}
