#include "platform/console/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/cp437.h"

namespace con {
namespace {

// Glyphs the PC shows for the control bytes 0x00-0x1F (0 as a blank).
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// 0x80-0xFF: accented letters, currency, box drawing, Greek and maths.
using cp437::kHigh;

// (code point, byte) for 0x80-0xFF, sorted by code point, for typed input.
struct Reverse {
  std::array<std::pair<char32_t, uint8_t>, 128> entries{};
  Reverse() {
    for (int i = 0; i < 128; ++i) entries[i] = {kHigh[i], uint8_t(0x80 + i)};
    std::sort(entries.begin(), entries.end());
  }
};

}  // namespace

char32_t cp437_to_unicode(uint8_t b) {
  if (b < 0x20) return kLow[b];
  if (b == 0x7F) return 0x2302;
  if (b < 0x80) return b;
  return kHigh[b - 0x80];
}

void append_utf8(std::string& out, uint8_t b) { cp437::append_utf8(out, cp437_to_unicode(b)); }

int unicode_to_cp437(char32_t c) {
  if (c < 0x80) return int(c);
  static const Reverse reverse;
  auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(),
                             std::pair<char32_t, uint8_t>{c, 0});
  if (it != reverse.entries.end() && it->first == c) return it->second;
  return -1;
}

}  // namespace con
