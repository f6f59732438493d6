// Old-style LZW streams for tests: a list of codes packed low bit first at
// the widths the format gives, a small greedy LZW encoder on top, and
// photo-like sample rows. (The packing rule was checked once against
// libtiff, which reads files made with it.)
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace lzw_compat_testing {

using Bytes = std::vector<uint8_t>;

inline constexpr int kClear = 256, kEnd = 257;

// Packs `codes` low bit first, each at the width that holds the decoder's
// next free entry at that point (one entry per code, except the first code
// after a clear and the clear and end codes themselves).
inline Bytes pack(const std::vector<int>& codes) {
  Bytes out;
  uint64_t acc = 0;
  int n = 0, free_code = 258;
  bool first = true;
  for (int c : codes) {
    int w = free_code < 512 ? 9 : free_code < 1024 ? 10 : free_code < 2048 ? 11 : 12;
    acc |= uint64_t(c) << n;
    for (n += w; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
    if (c == kClear) {
      free_code = 258;
      first = true;
    } else if (c != kEnd) {
      if (!first) free_code++;
      first = false;
    }
  }
  if (n > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// Greedy LZW of `data` (at least 1 byte): a clear code, the codes, the end
// code. The table is cleared when it holds 4,096 entries.
inline std::vector<int> lzw_codes(const Bytes& data) {
  std::vector<int> codes{kClear};
  std::map<std::pair<int, int>, int> dict;
  int free_code = 258, prefix = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    auto key = std::make_pair(prefix, int{data[i]});
    auto hit = dict.find(key);
    if (hit != dict.end()) {
      prefix = hit->second;
      continue;
    }
    codes.push_back(prefix);
    dict[key] = free_code++;
    prefix = data[i];
    if (free_code == 4096) {
      codes.push_back(kClear);
      dict.clear();
      free_code = 258;
    }
  }
  codes.push_back(prefix);
  codes.push_back(kEnd);
  return codes;
}

inline Bytes compat_stream(const Bytes& data) { return pack(lzw_codes(data)); }

// Photo-like rows: a slow ramp with a little noise, so strings grow long
// and the table fills and clears several times.
inline Bytes photo(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    b[i] = static_cast<uint8_t>(i / 7 + ((seed >> 16) % 3));
  }
  return b;
}

}  // namespace lzw_compat_testing
