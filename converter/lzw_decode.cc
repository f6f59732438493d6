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
// Every string is kept whole in the string pools; a new string is the
// previous code's string plus the first byte of the current one. A stream
// may omit its leading clear code. Everything that names no entry is damaged
// data and ends the call with kLzwDamaged: a code above the next free code,
// a data code right after a clear other than a single byte, a code that
// would define an entry past 4,095, and a stream that runs out before its
// end code while the output still has room.
#include <cstring>

#include "converter/lzw.h"

namespace {

constexpr uint32_t kMaxString = kTableSize;  // longest legal string, with room to spare

// `n` bits (at most 13) from bit position `pos` of the stream, which holds
// them all.
int peek_bits(const LzwState& st, uint64_t pos, int n) {
  uint64_t byte = pos >> 3;
  uint32_t acc = 0;
  for (int i = 0; i < 3; i++) {
    acc <<= 8;
    if (byte + i < st.in_len) acc |= st.in[byte + i];
  }
  int shift = 24 - static_cast<int>(pos & 7) - n;
  return static_cast<int>((acc >> shift) & ((1u << n) - 1));
}

uint64_t bit_pos(const LzwState& st) { return uint64_t{st.CurByte} * 8 + (8 - st.ValidBits); }

void set_bit_pos(LzwState& st, uint64_t pos) {
  st.CurByte = static_cast<uint32_t>(pos >> 3);
  st.ValidBits = 8 - static_cast<int>(pos & 7);
}

// True when every bit of the stream from `pos` on is 0.
bool only_zeros_from(const LzwState& st, uint64_t pos) {
  uint64_t byte = pos >> 3;
  if (byte >= st.in_len) return true;
  if ((st.in[byte] & (0xFF >> (pos & 7))) != 0) return false;
  for (uint64_t i = byte + 1; i < st.in_len; i++)
    if (st.in[i] != 0) return false;
  return true;
}

void free_blocks(LzwState& st, FarPtr temp) {
  MaxFree2(st.pools);
  FarFreeMem(temp);
  FarFreeMem(reinterpret_cast<FarPtr>(st.tree_table));
  st.tree_table = nullptr;
}

}  // namespace

bool d_clr_tbl(LzwState& st) {
  pool_reset(st.pools);
  FarPtr singles = pool_place(st.pools, 256);
  if (singles == nullptr) return false;
  for (int i = 0; i < 256; i++) {
    singles[i] = static_cast<unsigned char>(i);
    st.tree_table[i] = LzwEntry{singles + i, 1, 0, 0};
  }
  st.EntryCnt = kFirstCode;
  st.BitsPerCode = 9;
  return true;
}

int get_next_code(LzwState& st) {
  uint64_t pos = bit_pos(st);
  uint64_t avail = uint64_t{st.in_len} * 8 - pos;
  int w = st.BitsPerCode;
  // The narrower end code. Only this encoder writes one, always followed by
  // zero bits alone; another encoder's code 514 or 515 reads as 257 on one
  // bit fewer too, but more codes follow it, so it is read whole.
  if ((st.EntryCnt + 1) % 512 == 0 && avail >= static_cast<uint64_t>(w - 1) &&
      peek_bits(st, pos, w - 1) == kEndCode) {
    if (avail < static_cast<uint64_t>(w) || peek_bits(st, pos, w) > st.EntryCnt ||
        only_zeros_from(st, pos + w - 1))
      return kEndCode;  // the position stays where it was
  }
  if (avail < static_cast<uint64_t>(w)) return -1;
  int code = peek_bits(st, pos, w);
  set_bit_pos(st, pos + w);
  return code;
}

bool write_str(const unsigned char* str, uint32_t len, FarPtr output,
               uint32_t* count, uint32_t capacity) {
  uint32_t room = capacity - *count;
  uint32_t n = len < room ? len : room;
  FMemCpy(output + *count, str, n);
  *count += n;
  return n == len;
}

bool add_str2tbl(LzwState& st, const unsigned char* str, uint32_t len) {
  FarPtr copy = pool_place(st.pools, len);
  if (copy == nullptr) return false;
  FMemCpy(copy, str, len);
  st.tree_table[st.EntryCnt] = LzwEntry{copy, len, 0, 0};
  st.EntryCnt++;
  return true;
}

int64_t lzw_decode(FarPtr input, FarPtr output, uint32_t length,
                   uint32_t capacity) {
  LzwState st;
  st.tree_table = reinterpret_cast<LzwEntry*>(FarAllocMem(kTableSize * sizeof(LzwEntry)));
  FarPtr temp = FarAllocMem(kMaxString + 1);
  if (st.tree_table == nullptr || temp == nullptr || !MaxAlloc2(st.pools) ||
      !d_clr_tbl(st)) {
    free_blocks(st, temp);
    return kLzwNoMemory;
  }
  st.in = input;
  st.in_len = length;
  st.CurByte = 0;
  st.ValidBits = 8;

  int64_t result = kLzwDamaged;
  uint32_t count = 0;
  int previous = -1;  // none: right after a clear, or at the start
  while (count < capacity) {
    int code = get_next_code(st);
    if (code < 0) break;  // ran out before the end code
    if (code == kEndCode) {
      result = count;
      break;
    }
    if (code == kClearCode) {
      if (!d_clr_tbl(st)) {
        result = kLzwNoMemory;
        break;
      }
      previous = -1;
      continue;
    }
    if (previous < 0) {
      // A stream without a leading clear code starts here too.
      if (code > 255) break;
      write_str(st.tree_table[code].str, 1, output, &count, capacity);
      previous = code;
      continue;
    }
    if (code > st.EntryCnt || st.EntryCnt >= kTableSize) break;
    const LzwEntry& prev = st.tree_table[previous];
    FMemCpy(temp, prev.str, prev.len);
    if (code < st.EntryCnt) {
      write_str(st.tree_table[code].str, st.tree_table[code].len, output, &count, capacity);
      temp[prev.len] = st.tree_table[code].str[0];
    } else {
      // The code being defined right now: the previous string plus its own
      // first byte.
      temp[prev.len] = prev.str[0];
      write_str(temp, prev.len + 1, output, &count, capacity);
    }
    if (!add_str2tbl(st, temp, prev.len + 1)) {
      result = kLzwNoMemory;
      break;
    }
    adjust_BPC(st, 0);
    previous = code;
  }
  if (count == capacity && result == kLzwDamaged) result = count;  // output full
  free_blocks(st, temp);
  return result;
}
