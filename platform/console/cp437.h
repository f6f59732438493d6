// Code page 437, the character set of the PC's text screen, and its
// Unicode equivalents: the terminal shows each screen byte as the matching
// character in UTF-8, and typed UTF-8 characters become screen bytes.
#pragma once

#include <cstdint>
#include <string>

namespace con {

/// The Unicode code point shown for CP437 byte `b`. Byte 0 shows as a blank,
/// the control range 0x01-0x1F and 0x7F as the PC's glyphs (smileys,
/// arrows, the house), as the text screen shows them.
char32_t cp437_to_unicode(uint8_t b);

/// Appends the UTF-8 form of CP437 byte `b` to `out`.
void append_utf8(std::string& out, uint8_t b);

/// The CP437 byte for code point `c`, or -1 when code page 437 has no such
/// character. ASCII maps to itself (control characters included).
int unicode_to_cp437(char32_t c);

}  // namespace con
