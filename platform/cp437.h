// Code page 437, the PC's character set, and its Unicode equivalents: the
// one table of the project. The console shows screen bytes as UTF-8 and
// turns typed UTF-8 characters into screen bytes; the DOS layer keeps DOS
// names as UTF-8 host names. Header only, so that every part of the
// project can use it without linking anything.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cp437 {

/// The Unicode code points of bytes 0x80-0xFF: accented letters, currency,
/// box drawing, Greek and maths. Bytes below 0x80 are ASCII.
inline constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

/// The glyphs the PC's text screen shows for the control bytes 0x00-0x1F
/// (0 as a blank); 0x7F shows as the house (U+2302).
inline constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

/// The character the text screen shows for byte `b`: the control bytes as
/// their glyphs (smileys, arrows, the house), every other byte as its
/// character.
constexpr char32_t glyph(uint8_t b) {
  if (b < 0x20) return kLowGlyphs[b];
  if (b == 0x7F) return 0x2302;
  return b < 0x80 ? char32_t(b) : kHigh[b - 0x80];
}

namespace detail {
// (code point, byte) of 0x80-0xFF, sorted by code point, for the way back.
inline constexpr auto kByCodePoint = [] {
  std::array<std::pair<char32_t, uint8_t>, 128> entries{};
  for (std::size_t i = 0; i < 128; ++i) entries[i] = {kHigh[i], uint8_t(0x80 + i)};
  std::sort(entries.begin(), entries.end());
  return entries;
}();
}  // namespace detail

/// The byte of text character `c`: ASCII as itself (control characters
/// included), the others by the table; -1 when code page 437 has no such
/// character.
constexpr int from_unicode(char32_t c) {
  if (c < 0x80) return int(c);
  const auto& table = detail::kByCodePoint;
  auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{c, 0});
  return it != table.end() && it->first == c ? it->second : -1;
}

// Every byte of the table comes back from its character: no character
// stands twice.
static_assert([] {
  for (int b = 0x80; b <= 0xFF; ++b)
    if (from_unicode(kHigh[b - 0x80]) != b) return false;
  return true;
}());

/// Appends the UTF-8 form of code point `c` (below 0x10000).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

/// CP437 text as UTF-8: ASCII as it is, each byte from 0x80 as its
/// character.
inline std::string to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char b : text) append_utf8(out, b < 0x80 ? char32_t(b) : kHigh[b - 0x80]);
  return out;
}

/// UTF-8 text as CP437; nothing when it is not UTF-8 (a stray or missing
/// continuation byte, an overlong form) or holds a character code page 437
/// does not have.
inline std::optional<std::string> from_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += char(lead);
      ++i;
      continue;
    }
    // Every character of the table takes two or three bytes.
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t c = lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < (length == 2 ? 0x80u : 0x800u)) return std::nullopt;  // overlong
    const int b = from_unicode(c);
    if (b < 0x80) return std::nullopt;
    out += char(b);
    i += length;
  }
  return out;
}

}  // namespace cp437
