// Any bytes packed with the options the first byte chooses come back
// unchanged through explode.
#include <cstdlib>
#include <vector>

#include "platform/dcl/dcl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  dcl::ImplodeOptions options;
  options.literals = (data[0] & 1) ? dcl::LiteralCoding::kAscii : dcl::LiteralCoding::kBinary;
  options.dictionary = static_cast<dcl::DictionarySize>(4 + (data[0] >> 1) % 3);
  std::span<const std::uint8_t> input(data + 1, size - 1);
  std::vector<std::uint8_t> packed = dcl::implode(input, options), out;
  if (dcl::explode_memory(packed, out) != dcl::kExplodeOk) std::abort();
  if (out.size() != input.size() || !std::equal(out.begin(), out.end(), input.begin())) std::abort();
  return 0;
}
