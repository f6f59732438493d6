// Terminal key input turned into the codes DOS's keyboard gives.
//
// A terminal sends plain keys as their byte, and the keys without a character
// code (arrows, Home, End, Ins, Del, PgUp, PgDn, F1-F12, Shift-Tab) as escape
// sequences: CSI (ESC [) and SS3 (ESC O) forms of xterm, VT220 and the Linux
// console, with xterm's modifier parameter (";2" Shift, ";3" Alt, ";5" Ctrl).
// DOS delivers such a key as two codes, 0 then the key's scan code. This is
// the one place where that translation happens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace con {

/// Translates the key at the start of `input` and appends its DOS codes to
/// `out` (none for a sequence this layer does not know; 0 and
/// kScanNotInCodePage for a character that code page 437 lacks and for
/// bytes that are not UTF-8). Returns the number of bytes
/// taken, at least 1 for non-empty input. Returns 0, taking nothing, when
/// `input` is the start of a sequence whose rest may still be on its way and
/// `complete` is false; with `complete` true an unfinished sequence counts
/// as the Escape key on its own (27), followed by its other bytes as keys.
///
/// Escape and a key together (terminals send Alt and a key as ESC and the
/// key's byte) is the key with Alt, 0 and DOS's scan code (Alt-1 0, 120;
/// Alt-A 0, 30); ESC [ and ESC O with nothing after them, once complete,
/// are Alt-[ and Alt-O. Escape before a key that has no Alt code on DOS
/// stays Escape, and the key follows on its own.
///
/// Plain bytes pass through (Enter as 13, Ctrl-C as 3), DEL (127, what most
/// terminals send for Backspace) becomes 8, NUL (Ctrl-@) becomes 0, 3 as on
/// DOS, and UTF-8 characters become their CP437 byte.
std::size_t translate_key(std::string_view input, bool complete,
                          std::string& out);

}  // namespace con
