#include "platform/console/keyboard.h"

#include <cstdint>

#include "platform/console/console.h"
#include "platform/cp437.h"

namespace con {
namespace {

constexpr char kEsc = 0x1B;

// Scan codes of one key plain, with Shift, with Ctrl and with Alt (DOS's
// enhanced keyboard; 0 where DOS gives the plain code).
struct Scan {
  uint8_t plain, shift, ctrl, alt;
};

constexpr Scan kUp{72, 72, 141, 152}, kDown{80, 80, 145, 160},
    kRight{77, 77, 116, 157}, kLeft{75, 75, 115, 155},
    kHome{71, 71, 119, 151}, kEnd{79, 79, 117, 159},
    kPgUp{73, 73, 132, 153}, kPgDn{81, 81, 118, 161},
    kIns{82, 82, 146, 162}, kDel{83, 83, 147, 163};

// Function key n (1-12).
Scan function_key(int n) {
  if (n <= 10) {
    uint8_t base = uint8_t(58 + n);
    return {base, uint8_t(base + 25), uint8_t(base + 35), uint8_t(base + 45)};
  }
  uint8_t k = uint8_t(n - 11);  // F11, F12
  return {uint8_t(133 + k), uint8_t(135 + k), uint8_t(137 + k),
          uint8_t(139 + k)};
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl). Ctrl wins over
// Alt, Alt over Shift, as DOS has one code per key and state.
void emit(std::string& out, const Scan& s, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t code = s.plain;
  if (bits & 4) code = s.ctrl;
  else if (bits & 2) code = s.alt;
  else if (bits & 1) code = s.shift;
  out += '\0';
  out += char(code);
}

// The key for a CSI sequence's final byte and its first two parameters.
// Returns false for sequences that are not keys (reports, mouse...).
bool csi_key(char final, int p1, int p2, std::string& out) {
  switch (final) {
    case 'A': emit(out, kUp, p2); return true;
    case 'B': emit(out, kDown, p2); return true;
    case 'C': emit(out, kRight, p2); return true;
    case 'D': emit(out, kLeft, p2); return true;
    case 'H': emit(out, kHome, p2); return true;
    case 'F': emit(out, kEnd, p2); return true;
    case 'P': case 'Q': case 'R': case 'S':
      emit(out, function_key(final - 'P' + 1), p2);
      return true;
    case 'Z': out += '\0'; out += char(15); return true;  // Shift-Tab
    case '~': break;
    default: return false;
  }
  switch (p1) {
    case 1: case 7: emit(out, kHome, p2); return true;
    case 2: emit(out, kIns, p2); return true;
    case 3: emit(out, kDel, p2); return true;
    case 4: case 8: emit(out, kEnd, p2); return true;
    case 5: emit(out, kPgUp, p2); return true;
    case 6: emit(out, kPgDn, p2); return true;
    case 11: case 12: case 13: case 14: case 15:
      emit(out, function_key(p1 - 10), p2);
      return true;
    case 17: case 18: case 19: case 20: case 21:
      emit(out, function_key(p1 - 11), p2);
      return true;
    case 23: case 24:
      emit(out, function_key(p1 - 12), p2);
      return true;
    default: return false;
  }
}

// What reading an escape sequence gives: the bytes it takes (above 0), or
// one of these.
constexpr long kUnfinished = 0;  // its end has not arrived (yet)
constexpr long kBroken = -1;     // no sequence: ESC is the Escape key

bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// ESC [ parameters, intermediates, one final byte.
long read_csi(std::string_view in, std::string& out) {
  // The Linux console's F1-F5: ESC [ [ A..E.
  if (in.size() >= 3 && in[2] == '[') {
    if (in.size() == 3) return kUnfinished;
    uint8_t f = uint8_t(in[3]);
    if (!is_final(f)) return kBroken;
    if (f >= 'A' && f <= 'E') emit(out, function_key(f - 'A' + 1), 1);
    return 4;
  }
  int params[2] = {0, 0};
  int index = 0;
  for (std::size_t i = 2; i < in.size(); ++i) {
    uint8_t b = uint8_t(in[i]);
    if (b >= '0' && b <= '9') {
      if (index < 2 && params[index] < 1000)
        params[index] = params[index] * 10 + (b - '0');
    } else if (b == ';') {
      ++index;
    } else if (b >= 0x20 && b <= 0x3F) {
      index = 2;  // private parameters, intermediates: no key has them
    } else if (is_final(b)) {
      if (index <= 1) csi_key(char(b), params[0], params[1], out);
      return long(i + 1);
    } else {
      return kBroken;  // a control byte: a key of its own, not a sequence
    }
  }
  return kUnfinished;
}

// ESC O and one final byte.
long read_ss3(std::string_view in, std::string& out) {
  if (in.size() < 3) return kUnfinished;
  uint8_t f = uint8_t(in[2]);
  if (!is_final(f)) return kBroken;
  if (f == 'M') out += char(13);  // keypad Enter
  else csi_key(char(f), 1, 1, out);
  return 3;
}

// DOS's scan code for Alt and the key that types `b` (US layout; Shift
// makes no difference with Alt), 0 for a byte whose key has none.
uint8_t alt_scan(uint8_t b) {
  static constexpr char kKeyRows[][14] = {"1234567890-=", "qwertyuiop[]",
                                          "asdfghjkl;'`", "\\zxcvbnm,./"};
  static constexpr uint8_t kFirst[] = {120, 16, 30, 43};
  static constexpr char kShifted[] = "!@#$%^&*()_+{}:\"~|<>?";
  static constexpr char kPlain[] = "1234567890-=[];'`\\,./";
  if (b >= 'A' && b <= 'Z') b = uint8_t(b - 'A' + 'a');
  for (int i = 0; kShifted[i]; ++i)
    if (b == uint8_t(kShifted[i])) b = uint8_t(kPlain[i]);
  for (int row = 0; row < 4; ++row)
    for (int i = 0; kKeyRows[row][i]; ++i)
      if (b == uint8_t(kKeyRows[row][i])) return uint8_t(kFirst[row] + i);
  switch (b) {
    case 0x7F: case '\b': return 14;  // Backspace
    case '\t': return 165;
    case '\r': return 28;
    default: return 0;
  }
}

// Escape and a key that came with it (terminals send Alt and a key so) is
// that key with Alt: 0 and the scan code. Returns false for keys that have
// no Alt code on DOS.
bool alt_key(uint8_t b, std::string& out) {
  uint8_t scan = alt_scan(b);
  if (scan == 0) return false;
  out += '\0';
  out += char(scan);
  return true;
}

std::size_t translate_escape(std::string_view in, bool complete,
                             std::string& out) {
  long taken = kUnfinished;
  if (in[1] == '[') taken = read_csi(in, out);
  else if (in[1] == 'O') taken = read_ss3(in, out);
  else if (alt_key(uint8_t(in[1]), out)) return 2;
  else taken = kBroken;  // Escape, then the next byte is a key of its own
  if (taken > 0) return std::size_t(taken);
  if (taken == kUnfinished && !complete) return 0;  // the rest may come
  // ESC [ or ESC O and nothing more: Alt with "[" or "O".
  if (taken == kUnfinished && in.size() == 2 && alt_key(uint8_t(in[1]), out)) return 2;
  out += kEsc;
  return 1;
}

// Length of the UTF-8 sequence led by `lead`, 0 for a byte that cannot lead.
int utf8_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A character the programs cannot take: a key without a character code,
// so that it is refused, not lost without a sign.
void not_in_code_page(std::string& out) {
  out += '\0';
  out += char(kScanNotInCodePage);
}

std::size_t translate_utf8(std::string_view in, bool complete,
                           std::string& out) {
  int length = utf8_length(uint8_t(in[0]));
  if (length == 0) {  // stray continuation or invalid byte
    not_in_code_page(out);
    return 1;
  }
  char32_t c = uint8_t(in[0]) & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (std::size_t(i) >= in.size()) {
      if (!complete) return 0;
      not_in_code_page(out);
      return std::size_t(i);
    }
    uint8_t b = uint8_t(in[i]);
    if ((b & 0xC0) != 0x80) {  // cut short
      not_in_code_page(out);
      return std::size_t(i);
    }
    c = (c << 6) | (b & 0x3F);
  }
  int byte = cp437::from_unicode(c);
  if (byte >= 0x80) out += char(byte);
  else not_in_code_page(out);  // 日, €, or an overlong form of ASCII
  return std::size_t(length);
}

}  // namespace

std::size_t translate_key(std::string_view input, bool complete,
                          std::string& out) {
  if (input.empty()) return 0;
  uint8_t b = uint8_t(input[0]);
  if (b == uint8_t(kEsc)) {
    if (input.size() == 1) {
      if (!complete) return 0;
      out += kEsc;
      return 1;
    }
    return translate_escape(input, complete, out);
  }
  if (b == 0x7F) {
    out += char(8);
    return 1;
  }
  if (b == 0) {  // Ctrl-@ (Ctrl-Space): DOS gives it as 0, 3
    out += '\0';
    out += char(3);
    return 1;
  }
  if (b >= 0x80) return translate_utf8(input, complete, out);
  out += char(b);
  return 1;
}

}  // namespace con
