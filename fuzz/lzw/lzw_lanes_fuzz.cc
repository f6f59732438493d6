// Fuzz target for the encoder that takes several pieces at once: any bytes,
// cut into pieces of lengths the first bytes choose, behind one piece of
// noisy photograph that makes the encoder take the others four at a time.
// Every piece's result and stream must be lzw_encode_block's, each output
// block exactly its bound (the sanitizers see a stray byte).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "converter/lzw/lzw.h"
#include "tests/lzw/sample_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<unsigned char> photo = sample_data::photo_like(4096, 1);
  if (size < 1) return 0;
  // Byte 0: how many pieces (1 to 8); then two bytes a piece's length, as
  // far as the data goes; the rest of the data is cut in that order.
  size_t count = data[0] % 8 + 1, at = 1;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < count && at + 2 <= size; i++, at += 2)
    lengths.push_back(size_t{data[at]} << 8 | data[at + 1]);
  std::vector<std::vector<unsigned char>> inputs = {photo};
  for (size_t n : lengths) {
    n = std::min(n, size - at);
    inputs.emplace_back(data + at, data + at + n);
    at += n;
  }
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<LzwPiece> pieces;
  for (auto& in : inputs) {
    uint32_t n = static_cast<uint32_t>(in.size());
    uint32_t bound = static_cast<uint32_t>(lzw_encode_bound(n));
    blocks.emplace_back(new unsigned char[bound]);
    pieces.push_back({in.data(), n, blocks.back().get(), bound, 0});
  }
  lzw_encode_blocks(pieces.data(), pieces.size());
  for (size_t i = 0; i < inputs.size(); i++) {
    uint32_t n = pieces[i].length;
    std::vector<unsigned char> want(lzw_encode_bound(n));
    int64_t r = lzw_encode_block(inputs[i].data(), want.data(), static_cast<uint32_t>(want.size()), n);
    if (pieces[i].result != r) std::abort();
    if (r > 0 && std::memcmp(blocks[i].get(), want.data(), static_cast<size_t>(r)) != 0) std::abort();
  }
  return 0;
}
