// implode: the encoder of the packed format (first cut: literals only).
#include "platform/dcl/codes.h"
#include "platform/dcl/dcl.h"

namespace dcl {
namespace {

struct BitWriter {
  std::vector<std::uint8_t>& out;
  std::uint64_t bits = 0;
  unsigned count = 0;
  void put(std::uint32_t value, unsigned n) {
    bits |= std::uint64_t{value} << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  void flush() {
    if (count) out.push_back(static_cast<std::uint8_t>(bits));
    bits = 0;
    count = 0;
  }
};

}  // namespace

std::vector<std::uint8_t> implode(std::span<const std::uint8_t> input,
                                  ImplodeOptions options) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(options.literals));
  out.push_back(static_cast<std::uint8_t>(options.dictionary));
  BitWriter w{out};
  bool ascii = options.literals == LiteralCoding::kAscii;
  for (std::uint8_t c : input) {
    if (ascii) {
      w.put(codes::kLiteralCode[c] << 1, 1 + codes::kLiteralBits[c]);
    } else {
      w.put(unsigned{c} << 1, 9);
    }
  }
  w.put(1 | codes::kLengthCode[15] << 1 | 0xffu << 8, 16);
  w.flush();
  if (input.empty()) out.push_back(0);
  return out;
}

}  // namespace dcl
