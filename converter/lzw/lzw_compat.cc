// Old-style LZW decoder: the code stream of early TIFF writers.
//
// Format notes. The codes are those of the standard stream (256 clear,
// 257 end, strings from 258 on, 9 to 12 bits), with two differences:
//  - bits are packed least significant bit first: codes fill each byte from
//    bit 0 up, a code's low bits first, and the next code starts where it
//    ends;
//  - the width grows one code later: a code is read at the width that holds
//    the next free entry (10 bits once entry 512 is free, 11 at 1,024, 12 at
//    2,048), where the standard stream widens one entry earlier.
// The stream opens with a clear code (so its first bytes are 0x00 and an
// odd byte), and the first code after every clear is a single byte that
// defines nothing. The end code ends the strip; a stream that runs out
// first ends there too, and the strip is then whole only if its output is.
//
// Old writers did not always clear the table when it filled: the width
// stays at 12 bits, and codes keep coming that define entries no 12-bit
// code can name. Like libtiff, the decoder accepts up to 1,023 of them
// (entries 4,096 to 5,118) and takes one more as damaged data.
//
// As in the standard decoder, strings are not copied into a table: each
// entry is the place and length of its bytes in the output, where the
// previous string and the first byte of the next already stand together.
#include "converter/lzw/lzw_compat.h"

#include <cstring>

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirst = 258;
constexpr int kNamed = 4096;         // entries a 12-bit code can name
constexpr int kEntryLimit = 5119;    // a code that would define this entry is damaged

// The single bytes, which entries 0 to 255 point at, with room behind them
// for put's 8-byte moves.
struct SingleBytes {
  unsigned char b[256 + 8];
  constexpr SingleBytes() : b() {
    for (int i = 0; i < 256; i++) b[i] = static_cast<unsigned char>(i);
  }
};
constexpr SingleBytes kSingles;

// The state of one call. Invariants while decoding:
//  1. entries below `free_code` (and below kNamed) point at bytes already
//     written, all before the output position;
//  2. `bits` holds `bit_cnt` unread stream bits from bit 0 up; the bits above
//     them, if any, are the stream's following bits.
struct CompatState {
  const unsigned char* in = nullptr;
  uint32_t in_len = 0;
  uint32_t in_pos = 0;  // next input byte not yet in `bits`
  uint64_t bits = 0;
  int bit_cnt = 0;
  int free_code = kFirst;  // the next entry to define
  int width = 9;
  const unsigned char** at = nullptr;  // kNamed places
  uint16_t* len = nullptr;             // kNamed lengths
};

void clear_table(CompatState& st) {
  st.free_code = kFirst;
  st.width = 9;
}

// The width that holds the next free entry.
void set_width(CompatState& st) {
  int f = st.free_code;
  st.width = f < 512 ? 9 : f < 1024 ? 10 : f < 2048 ? 11 : 12;
}

// Tops `bits` up to at least 56 valid bits, or to the end of the input.
void refill(CompatState& st) {
  if (st.in_pos + 8 <= st.in_len) {
    // Eight bytes at once: the bytes past the ones counted land above
    // bit_cnt, which invariant 2 allows, and are or-ed in again unchanged.
    uint64_t v;
    std::memcpy(&v, st.in + st.in_pos, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
    st.bits |= v << st.bit_cnt;
    st.in_pos += static_cast<uint32_t>((63 - st.bit_cnt) >> 3);
    st.bit_cnt |= 56;
    return;
  }
  while (st.bit_cnt <= 56 && st.in_pos < st.in_len) {
    st.bits |= uint64_t{st.in[st.in_pos++]} << st.bit_cnt;
    st.bit_cnt += 8;
  }
}

// The next code at the current width, or -1 when fewer bits are left.
int next_code(CompatState& st) {
  if (st.bit_cnt < st.width) refill(st);
  if (st.bit_cnt < st.width) return -1;
  int code = static_cast<int>(st.bits & ((1u << st.width) - 1));
  st.bits >>= st.width;
  st.bit_cnt -= st.width;
  return code;
}

// Copies up to `n` bytes from `src` (which ends at or before the output
// position) to the output, as far as the capacity allows.
void put(const unsigned char* src, uint32_t n, FarPtr output, uint32_t* count,
         uint32_t capacity) {
  uint32_t room = capacity - *count;
  if (n <= 8 && room >= 8) {
    // Most strings are short: one fixed 8-byte move. The string's bytes all
    // lie before the output position, so they are read before anything is
    // stored; the bytes past n are rewritten by later strings.
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(output + *count, &v, 8);
    *count += n;
    return;
  }
  if (n > room) n = room;
  std::memcpy(output + *count, src, n);
  *count += n;
}

}  // namespace

bool lzw_is_compat_stream(const unsigned char* data, uint32_t length) {
  return length >= 2 && data[0] == 0 && (data[1] & 1) != 0;
}

int64_t lzw_decode_compat(FarPtr input, FarPtr output, uint32_t length,
                          uint32_t capacity) {
  FarPtr block = FarAllocMem(kNamed * (sizeof(unsigned char*) + sizeof(uint16_t)));
  if (block == nullptr) return kLzwNoMemory;
  CompatState st;
  st.at = reinterpret_cast<const unsigned char**>(block);
  st.len = reinterpret_cast<uint16_t*>(block + kNamed * sizeof(unsigned char*));
  for (int i = 0; i < 256; i++) {
    st.at[i] = kSingles.b + i;
    st.len[i] = 1;
  }
  st.in = input;
  st.in_len = length;

  int64_t result = kLzwDamaged;
  uint32_t count = 0;
  bool cleared = false;  // a clear code has been read
  // The previous code's string, the last one written. Length 0: none (at
  // the start, or right after a clear).
  const unsigned char* prev = nullptr;
  uint32_t prev_len = 0;
  while (count < capacity) {
    int code = next_code(st);
    if (code < 0) break;  // ran out before the end code, output not full
    if (code == kEnd) {
      result = count;
      break;
    }
    if (code == kClear) {
      clear_table(st);
      cleared = true;
      prev_len = 0;
      continue;
    }
    if (prev_len == 0) {
      // The first code after a clear is a single byte. Before any clear
      // there is no table to speak of: damaged.
      if (!cleared || code > 255) break;
      prev = output + count;
      prev_len = 1;
      output[count++] = static_cast<unsigned char>(code);
      continue;
    }
    // A code names a defined entry, or the one being defined now (the
    // previous string plus its own first byte); anything above is damaged,
    // as is a code once the tolerated overrun past the full table is spent.
    if (code > st.free_code || st.free_code >= kEntryLimit) break;
    unsigned char* here = output + count;
    uint32_t n;
    if (code < st.free_code) {
      n = st.len[code];
      put(st.at[code], n, output, &count, capacity);
    } else {
      n = prev_len + 1;
      put(prev, prev_len, output, &count, capacity);
      if (count < capacity) output[count++] = prev[0];
    }
    // The new entry: the previous string and the first byte of this one,
    // side by side in the output. Past 4,095 it is only counted.
    if (st.free_code < kNamed) {
      st.at[st.free_code] = prev;
      st.len[st.free_code] = static_cast<uint16_t>(prev_len + 1);
    }
    st.free_code++;
    set_width(st);
    prev = here;
    prev_len = n;
  }
  if (count >= capacity && result == kLzwDamaged) result = capacity;  // output full
  FarFreeMem(block);
  return result;
}
