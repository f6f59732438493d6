// LZW encoder: one piece of bytes in, one TIFF LZW code stream out.
//
// Format notes. Codes are 9 to 12 bits wide and packed most significant bit
// first, each following the previous one across byte boundaries; the rest
// of the last byte is zero bits. 0-255 are the single bytes, 256 clears the
// table, 257 ends the stream, 258 up to 4,094 are the strings the table
// defines in order. The stream opens with a clear code and closes with the
// end code. A code's width follows the next free code when it is written:
// 9 bits below 512, 10 below 1,024, 11 below 2,048, else 12. Right after
// code 4,094 is defined a clear code follows (12 bits wide) and the table
// starts over; no clear is written on any other ground. The last data code
// defines nothing, so the end code has the width of the last data code; a
// decoder that has just widened reads it one bit narrower (see the
// decoder's look-ahead).
//
// The dictionary: each string of two or more bytes is its longest known
// prefix plus one byte, so it is found by the key (prefix, byte) in a small
// open-addressed hash table. Strings are named by their slot there (see
// kRootId in lzw_internal.h), which keeps the table's load off the path from one
// input byte to the next. Any piece size works: strings may grow to the
// table's limit, and the stream is built whole in the caller's block.
#include <algorithm>
#include <cstring>

#include "converter/lzw/lzw_internal.h"

namespace {

constexpr uint32_t kCodeSlots = kHashSlots + 256;  // the strings, then the single bytes
constexpr uint32_t kDictionaryBytes = kHashSlots * sizeof(uint32_t) + kCodeSlots * sizeof(uint16_t);
static_assert(kCodeSlots <= 1u << (kGenerationShift - 8), "a key must leave the generation free");

// The next code count at which the width grows or the table is full: a
// code of w bits holds the counts below 2^w.
int next_width_change(int entry_cnt) {
  return std::min(1 << lzw_code_width(entry_cnt), kLastEncoderCode + 1);
}

uint32_t key_of(uint32_t first, uint32_t prefix, int byte) {
  return first | prefix << 8 | static_cast<uint32_t>(byte);
}

}  // namespace

void c_clr_tbl(LzwState& st) {
  lzw_renew_keys(st.hash_table, kHashSlots, &st.generation);
  st.EntryCnt = kFirstCode;
  st.BitsPerCode = 9;
}

void write_code(LzwState& st, int code) {
  lzw_put_bits(st.out, st.CurByte, st.bit_acc, st.bit_cnt, static_cast<uint32_t>(code), st.BitsPerCode);
}

int in_tree_tbl(const LzwState& st, uint32_t first, uint32_t prefix, int byte, uint32_t* found,
                uint32_t* slot) {
  uint32_t key = key_of(first, prefix, byte);
  for (uint32_t h = lzw_home_slot(prefix, static_cast<uint32_t>(byte));; h = (h + 1) & kSlotMask) {
    uint32_t v = st.hash_table[h];
    if (v == key) {
      *found = h;  // the slot probed, not a value loaded: see kRootId
      return 0;
    }
    if (!lzw_slot_used(v, first)) {
      *slot = h;
      return 1;
    }
  }
}

void add_tbl_entry(LzwState& st, uint32_t first, uint32_t slot, uint32_t prefix, int byte) {
  st.hash_table[slot] = key_of(first, prefix, byte);
  st.code_of[slot] = static_cast<uint16_t>(st.EntryCnt);
  st.EntryCnt++;
}

namespace {

// Flattened: the steps above are inlined into the loop.
[[gnu::flatten]] int64_t encode(LzwDictionary& d, FarPtr input, FarPtr output, uint32_t length) {
  LzwState st;
  st.hash_table = reinterpret_cast<uint32_t*>(d.block);
  st.code_of = reinterpret_cast<uint16_t*>(d.block + kHashSlots * sizeof(uint32_t));
  st.generation = d.generation;
  st.out = output;

  c_clr_tbl(st);
  write_code(st, kClearCode);
  int next_change = next_width_change(st.EntryCnt);
  // The generation's smallest key, kept apart from st: the table's stores
  // could otherwise be taken to change st.generation, which would then be
  // loaded again at every byte.
  uint32_t first = lzw_key(st.generation, 0, 0);
  if (length > 0) {
    uint32_t current = kRootId + input[0];  // the id of the string matched so far
    for (uint32_t BytesCnt = 1; BytesCnt < length; BytesCnt++) {
      int byte = input[BytesCnt];
      uint32_t found, slot;
      if (in_tree_tbl(st, first, current, byte, &found, &slot) == 0) {
        current = found;
        continue;
      }
      write_code(st, st.code_of[current]);
      add_tbl_entry(st, first, slot, current, byte);
      if (st.EntryCnt == next_change) {
        if (st.EntryCnt > kLastEncoderCode) {
          // Table full: the clear code still goes out at 12 bits.
          write_code(st, kClearCode);
          c_clr_tbl(st);
          first = lzw_key(st.generation, 0, 0);
        }
        adjust_BPC(st, 1);
        next_change = next_width_change(st.EntryCnt);
      }
      current = kRootId + static_cast<uint32_t>(byte);
    }
    write_code(st, st.code_of[current]);
  }
  write_code(st, kEndCode);
  d.generation = st.generation;

  // The last bits fill the top of one more byte; the rest of it is 0.
  if (st.bit_cnt > 0)
    st.out[st.CurByte++] = static_cast<unsigned char>(st.bit_acc << (8 - st.bit_cnt));
  return st.CurByte;
}

}  // namespace

bool lzw_dictionary_open(LzwDictionary& d) {
  d.block = FarAllocMem(kDictionaryBytes);
  if (d.block == nullptr) return false;
  d.generation = 0;  // zeroed by the first clear
  uint16_t* code_of = reinterpret_cast<uint16_t*>(d.block + kHashSlots * sizeof(uint32_t));
  for (uint32_t b = 0; b < 256; b++) code_of[kRootId + b] = static_cast<uint16_t>(b);
  return true;
}

void lzw_dictionary_close(LzwDictionary& d) {
  if (d.block) FarFreeMem(d.block);
  d.block = nullptr;
}

int64_t lzw_encode_piece(LzwDictionary& d, FarPtr input, FarPtr output, uint32_t output_size,
                         uint32_t length) {
  if (output == nullptr || output_size < lzw_encode_bound(length)) return kLzwNoRoom;
  if (d.block == nullptr && !lzw_dictionary_open(d)) return kLzwNoMemory;
  return encode(d, input, output, length);
}

uint64_t lzw_encode_bound(uint32_t length) {
  // A code of at most 12 bits for each byte, the clear and end codes, a
  // clear each time the table fills, the last part-byte, and the 8 bytes
  // write_code keeps free.
  uint64_t codes = uint64_t{length} + 2 + length / kCodesPerTable;
  return (codes * 12 + 7) / 8 + 9;
}

int64_t lzw_encode_block(FarPtr input, FarPtr output, uint32_t output_size, uint32_t length) {
  LzwDictionary d;
  int64_t r = lzw_encode_piece(d, input, output, output_size, length);
  lzw_dictionary_close(d);
  return r;
}
