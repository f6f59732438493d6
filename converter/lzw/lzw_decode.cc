// LZW decoder: one TIFF LZW code stream in, the bytes it stands for out.
//
// Format notes (the encoder's file has the full account). Codes are read
// most significant bit first at 9 to 12 bits; this side widens one code
// earlier than the encoder (after defining 510, 1,022 and 2,046) because it
// defines each entry one code later. The encoder writes its end code at the
// width of the last data code, so at the widening points the end code may
// stand one bit narrower than the width in force: get_next_code looks ahead
// for it there.
//
// Strings are not copied into a table: each new string is the previous
// code's string plus the first byte of the current one, and those bytes
// already stand side by side in the output. An entry is their place and
// length, and writing a code is one copy from earlier output.
//
// A stream may omit its leading clear code. Everything that names no entry
// is damaged data and ends the call with kLzwDamaged: a code above the next
// free code, a string code right after a clear, a code that would define an
// entry past 4,095, and a stream that runs out before its end code while
// the output still has room.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/lzw/lzw_internal.h"

// Checks of the fast path's invariants: on in debug builds and in every
// sanitizer build (the fuzzers' too), off in the program.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LZW_CHECKED 1
#endif
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LZW_CHECKED 1
#endif
#ifdef LZW_CHECKED
#define LZW_CHECK(c) ((c) ? void(0) : lzw_check_failed(#c, __LINE__))
#else
#define LZW_CHECK(c) ((void)0)
#endif

namespace {

#ifdef LZW_CHECKED
[[noreturn]] void lzw_check_failed(const char* what, int line) {
  std::fprintf(stderr, "lzw_decode.cc:%d: invariant broken: %s\n", line, what);
  std::abort();
}
#endif

// Big-endian 64-bit load of 8 input bytes.
uint64_t load_be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Tops the bit buffer up to at least 56 valid bits, or to the end of the
// input. Eight bytes at once where the input allows: bits below bit_cnt
// are then the stream's next bits already, so or-ing them in again is
// harmless.
void refill(LzwState& st) {
  if (st.in_pos + 8 <= st.in_len) {
    st.bits |= load_be64(st.in + st.in_pos) >> st.bit_cnt;
    st.in_pos += (63 - st.bit_cnt) >> 3;
    st.bit_cnt |= 56;
    return;
  }
  while (st.bit_cnt <= 56 && st.in_pos < st.in_len) {
    st.bits |= uint64_t{st.in[st.in_pos++]} << (56 - st.bit_cnt);
    st.bit_cnt += 8;
  }
}

// True when every bit of the stream from bit `pos` on is 0.
bool only_zeros_from(const LzwState& st, uint64_t pos) {
  uint64_t byte = pos >> 3;
  if (byte >= st.in_len) return true;
  if ((st.in[byte] & (0xFF >> (pos & 7))) != 0) return false;
  for (uint64_t i = byte + 1; i < st.in_len; i++)
    if (st.in[i] != 0) return false;
  return true;
}

// The narrower end code, checked where the width has just grown (and at
// the other multiples of 512 less one). Only this encoder writes one, and
// nothing but zero bits follows it; another encoder's full-width code 514
// or 515 also reads as 257 on one bit fewer, but more codes follow it, so
// it is read whole.
bool narrow_end_code(const LzwState& st) {
  int w = st.BitsPerCode;
  if (st.bit_cnt < w - 1 || (st.bits >> (64 - (w - 1))) != kEndCode) return false;
  if (st.bit_cnt < w || static_cast<int>(st.bits >> (64 - w)) > st.EntryCnt) return true;
  uint64_t pos = uint64_t{st.in_pos} * 8 - static_cast<uint64_t>(st.bit_cnt);
  return only_zeros_from(st, pos + static_cast<uint64_t>(w - 1));
}

// The single bytes, with room behind them for the 16-byte copies.
struct SingleBytes {
  unsigned char b[256 + 16];
  constexpr SingleBytes() : b() {
    for (int i = 0; i < 256; i++) b[i] = static_cast<unsigned char>(i);
  }
};
constexpr SingleBytes kSingles;

#ifdef LZW_CHECKED
// True when the `len` bytes at `src` end at or before `dst`, or are one of
// the single bytes.
bool before(const unsigned char* src, uint32_t len, const unsigned char* dst) {
  return (src >= kSingles.b && src + len <= kSingles.b + 256) || src + len <= dst;
}
#endif

// Moves 16 bytes from src to dst. Every byte that matters lies before
// dst, and all 16 are loaded before any is stored.
inline void move16(unsigned char* dst, const unsigned char* src) {
  unsigned char moved[16];
  std::memcpy(moved, src, 16);
  std::memcpy(dst, moved, 16);
}

// The decoder's inner loop for the common case: a defined code, away from
// the ends of the input and the output and from the code counts where the
// width may change or a narrower end code may stand (511, 1,023, 1,535 ...
// 4,095). Stops, without taking the code, at anything else: the clear and
// end codes, a code not yet defined (length 0) other than the one being
// defined right now, a string that might not fit, the last 8 input
// bytes. The careful step in lzw_decode takes it from there. Kept out of
// lzw_decode's larger body and written with pointers so that its loop has
// the registers to itself, and made once for each width `w` (fixed below
// `limit`), so that the width takes no register and its shifts are
// constant.
//
// Invariants of the loop (checked by LZW_CHECK where they are relied on):
//  1. tp = table + EntryCnt is the entry the next code defines, and
//     tp < tp_limit <= table + 4,095: the width stays w, and the table
//     never fills here.
//  2. Every entry from tp up to table + 2^w has length 0 (decode_run clears
//     them before the loop), so any w-bit code names a string or stops.
//  3. A string named by an entry lies whole before dst (it is earlier
//     output), or in kSingles: a copy never reads what it is writing,
//     except the 16-byte moves' tail bytes, which are rewritten later.
//  4. Room: a move of 16 bytes needs out_end - dst >= 16. A batch of codes
//     (up to `stop`) is sized so that each code of up to 16 bytes has that
//     room whatever the lengths before it; a longer string checks
//     len + 16 itself and ends the batch.
//  5. bit_cnt >= w when a code is taken: the bit buffer is refilled to at
//     least 56 bits, below kGroup * w bits before a group of kGroup codes
//     and below 12 before a single one, and the load never reads past
//     ip_last + 8 = the end of the input.
template <int w>
[[gnu::noinline]] void decode_run_at(LzwState& st, FarPtr output, uint32_t capacity,
                                     uint32_t& count, const unsigned char*& prev,
                                     uint32_t& prev_len, int limit) {
  // Codes taken for one refill of the bit buffer: as many as 56 bits hold.
  constexpr int kGroup = 56 / w;
  uint64_t* const table = st.strings.entry;
  uint64_t bits = st.bits;
  int bit_cnt = st.bit_cnt;
  const unsigned char* ip = st.in + st.in_pos;
  const unsigned char* const ip_last = st.in + st.in_len - 8;  // the last 8-byte load
  unsigned char* dst = output + count;
  unsigned char* const out_end = output + capacity;
  uint64_t* tp = table + st.EntryCnt;  // the entry the next code defines
  uint64_t* const tp_limit = table + limit;
  // That entry: the previous string and one byte more.
  uint64_t next_def = lzw_entry(prev, prev_len + 1);
  // Tops the bit buffer up to at least 56 bits from the 8 bytes at ip (as
  // refill does).
  auto top_up = [&] {
    bits |= load_be64(ip) >> bit_cnt;
    ip += (63 - bit_cnt) >> 3;
    bit_cnt |= 56;
  };
  // The string of the code at the front of the bit buffer, as look() finds
  // it in the table.
  uint32_t len;
  const unsigned char* src;
  auto look = [&] {
    const uint64_t e = table[bits >> (64 - w)];
    len = lzw_entry_len(e);
    src = lzw_entry_at(e);
  };
  // Takes the code looked at once its string stands at dst: the code leaves
  // the bit buffer (the caller counts its bits off bit_cnt, for a group at
  // once), it defines the next entry, and dst moves past the string.
  auto advance = [&] {
    bits <<= w;
    *tp++ = next_def;
    next_def = lzw_entry(dst, len + 1);
    dst += len;
  };
  for (;;) {
    while (tp != tp_limit && out_end - dst >= 16) {
      // A string of 1 to 16 bytes is moved as 16, so this many codes fit
      // without a test of the room each; a longer string ends the batch.
      uint64_t* stop = tp + std::min<ptrdiff_t>(tp_limit - tp, (out_end - dst - 16) / 16 + 1);
      do {
        // Groups of kGroup codes while the batch has them: one test of the
        // bit buffer and of the batch's end for the whole group. A code
        // that is not a short string goes on to the single step, looked
        // up already.
        while (stop - tp >= kGroup) {
          if (bit_cnt < kGroup * w) {
            if (ip > ip_last) break;
            top_up();
          }
          LZW_CHECK(bit_cnt >= kGroup * w);  // 5
#pragma GCC unroll 8
          for (int k = 0; k < kGroup; ++k) {
            look();
            if (len - 1 >= 16) {
              bit_cnt -= k * w;
              goto looked;
            }
            LZW_CHECK(before(src, len, dst) && out_end - dst >= 16 && tp < tp_limit);  // 1, 3, 4
            move16(dst, src);
            advance();
          }
          bit_cnt -= kGroup * w;
        }
        if (tp == stop) break;
        // One code: the end of a batch or of the input, or a code the
        // group does not take.
        if (bit_cnt < 12) {
          if (ip > ip_last) goto done;
          top_up();
        }
        look();
      looked:
        LZW_CHECK(bit_cnt >= w && tp < tp_limit);  // 1, 5
        LZW_CHECK(len == 0 || before(src, len, dst));  // 3
        // One unsigned test sends a length of 0 (no entry) and longer
        // strings to the second path.
        if (len - 1 < 16) {
          LZW_CHECK(out_end - dst >= 16);  // 4
          move16(dst, src);
        } else {
          if (len == 0) goto no_entry;
          if (static_cast<size_t>(out_end - dst) < len + 16) goto done;
          for (uint32_t i = 0; i < len; i += 16) move16(dst + i, src + i);
          stop = tp + 1;  // the room is counted again
        }
        advance();
        bit_cnt -= w;
      } while (tp != stop);
    }
    break;
  no_entry:
    // A code with no entry yet. The one being defined right now is the
    // previous string plus its own first byte, which ends at dst[0]; any
    // other is for the careful step.
    {
      // The code again, from the bits: keeping it from the loop above would
      // cost that loop a register. (The empty asm stops the compiler from
      // keeping it anyway; without it bench/lzw decodes 5-7% slower.)
      uint64_t code_bits = bits;
      asm("" : "+r"(code_bits));
      len = lzw_entry_len(next_def);
      src = lzw_entry_at(next_def);
      if (table + (code_bits >> (64 - w)) != tp || static_cast<size_t>(out_end - dst) < len + 16)
        break;
      LZW_CHECK(bit_cnt >= w && src + len - 1 == dst);  // 5; it ends where it is written
      for (uint32_t i = 0; i < len; i += 16) move16(dst + i, src + i);
      dst[len - 1] = src[0];  // its last byte, which the move read before it was written
      advance();
      bit_cnt -= w;
    }
  }
done:
  st.bits = bits;
  st.bit_cnt = bit_cnt;
  st.in_pos = static_cast<uint32_t>(ip - st.in);
  st.EntryCnt = static_cast<int>(tp - table);
  adjust_BPC(st, 0);  // at `limit` the width may grow
  count = static_cast<uint32_t>(dst - output);
  prev = lzw_entry_at(next_def);
  prev_len = lzw_entry_len(next_def) - 1;
}

void decode_run(LzwState& st, FarPtr output, uint32_t capacity, uint32_t& count,
                const unsigned char*& prev, uint32_t& prev_len) {
  // The next count that needs care; a full table (4,096) is left to the
  // careful step, which takes nothing but a clear there.
  const int limit = st.EntryCnt | 511;
  if (st.EntryCnt >= limit || limit >= kTableSize || st.in_len < 8) return;
  // The width is the same for every count below the limit (invariant 1).
  LZW_CHECK(st.BitsPerCode == lzw_code_width(limit));
  // The loop reads any code of the width and counts on a length of 0 for
  // the ones not defined yet.
  uint32_t width_end = 1u << st.BitsPerCode;
  if (st.zero_end < width_end) {
    std::memset(st.strings.entry + st.zero_end, 0, sizeof(uint64_t) * (width_end - st.zero_end));
    st.zero_end = width_end;
  }
  switch (st.BitsPerCode) {
    case 9: return decode_run_at<9>(st, output, capacity, count, prev, prev_len, limit);
    case 10: return decode_run_at<10>(st, output, capacity, count, prev, prev_len, limit);
    case 11: return decode_run_at<11>(st, output, capacity, count, prev, prev_len, limit);
    default: return decode_run_at<12>(st, output, capacity, count, prev, prev_len, limit);
  }
}

}  // namespace

void d_clr_tbl(LzwState& st) {
  // A length of 0 marks a code that names no entry (the clear and end
  // codes, and every code not yet defined): the fast loop tests only that.
  // The entries are cleared as the width grows to reach them (see
  // decode_run), so a table that never fills is never cleared whole.
  st.zero_end = kFirstCode;
  st.EntryCnt = kFirstCode;
  st.BitsPerCode = 9;
}

int get_next_code(LzwState& st) {
  if (st.bit_cnt < 12) refill(st);
  if (((st.EntryCnt + 1) & 511) == 0 && narrow_end_code(st))
    return kEndCode;  // the position stays where it was
  int w = st.BitsPerCode;
  if (st.bit_cnt < w) return -1;
  int code = static_cast<int>(st.bits >> (64 - w));
  st.bits <<= w;
  st.bit_cnt -= w;
  return code;
}

bool write_str(const unsigned char* src, uint32_t len, FarPtr output,
               uint32_t* count, uint32_t capacity) {
  unsigned char* dst = output + *count;
  uint32_t room = capacity - *count;
  // Short strings, the common case: one or two fixed 8-byte moves. Every
  // byte of the string lies before dst, so each is read before anything
  // could overwrite it; the bytes past len are rewritten by later strings.
  if (len <= 8 && room >= 8) {
    uint64_t a;
    std::memcpy(&a, src, 8);
    std::memcpy(dst, &a, 8);
    *count += len;
    return true;
  }
  if (len <= 16 && room >= 16) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(dst + 8, &b, 8);
    *count += len;
    return true;
  }
  uint32_t n = len < room ? len : room;
  std::memcpy(dst, src, n);
  *count += n;
  return n == len;
}

void add_str2tbl(LzwState& st, const unsigned char* str, uint32_t len) {
  st.strings.entry[st.EntryCnt] = lzw_entry(str, len);
  st.EntryCnt++;
}

// Flattened: the steps above are inlined into the loop.
[[gnu::flatten]] int64_t lzw_decode(FarPtr input, FarPtr output, uint32_t length,
                                    uint32_t capacity) {
  // Entries hold addresses of 48 bits (see LzwStrings).
  if (!lzw_entry_fits(output, capacity) || !lzw_entry_fits(kSingles.b, sizeof kSingles.b))
    return kLzwNoMemory;
  LzwState st;
  FarPtr block = FarAllocMem(kTableSize * sizeof(uint64_t));
  if (block == nullptr) return kLzwNoMemory;
  st.strings.entry = reinterpret_cast<uint64_t*>(block);
  for (int i = 0; i < 256; i++) st.strings.entry[i] = lzw_entry(kSingles.b + i, 1);
  st.strings.entry[kClearCode] = 0;
  st.strings.entry[kEndCode] = 0;
  st.in = input;
  st.in_len = length;
  d_clr_tbl(st);

  int64_t result = kLzwDamaged;
  uint32_t count = 0;
  // The previous code's string, which is the last one written and ends at
  // output + count. Length 0: none (at the start, or after a clear).
  const unsigned char* prev = output;
  uint32_t prev_len = 0;
  while (count < capacity) {
    if (prev_len != 0) {
      decode_run(st, output, capacity, count, prev, prev_len);
      if (count >= capacity) break;
    }
    int code = get_next_code(st);
    unsigned char* at = output + count;
    // (Unsigned, so that -1 for the end of the input takes the slow path.)
    if (static_cast<unsigned>(code) < static_cast<unsigned>(st.EntryCnt) && code != kClearCode &&
        code != kEndCode && prev_len != 0 && st.EntryCnt < kTableSize) {
      // The common case: a defined code. The new entry is the previous
      // string and the first byte of this one, already side by side.
      uint64_t e = st.strings.entry[code];
      uint32_t len = lzw_entry_len(e);
      write_str(lzw_entry_at(e), len, output, &count, capacity);
      add_str2tbl(st, prev, prev_len + 1);
      adjust_BPC(st, 0);
      prev = at;
      prev_len = len;
      continue;
    }
    if (code < 0) break;  // ran out before the end code
    if (code == kEndCode) {
      result = count;
      break;
    }
    if (code == kClearCode) {
      d_clr_tbl(st);
      prev_len = 0;
      continue;
    }
    if (prev_len == 0) {
      // The first code after a clear (or of a stream without one) defines
      // nothing and must be a single byte.
      if (code > 255) break;
      output[count++] = static_cast<unsigned char>(code);
      prev = at;
      prev_len = 1;
      continue;
    }
    // What is left: the code being defined right now, or no valid code.
    if (code != st.EntryCnt || st.EntryCnt >= kTableSize) break;
    // It is the previous string plus its own first byte, copied after the
    // string lands.
    if (write_str(prev, prev_len, output, &count, capacity) && count < capacity)
      output[count++] = prev[0];
    add_str2tbl(st, prev, prev_len + 1);
    adjust_BPC(st, 0);
    prev = at;
    prev_len = prev_len + 1;
  }
  if (count >= capacity && result == kLzwDamaged) result = capacity;  // output full
  FarFreeMem(block);
  return result;
}
