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
//
// Runs of one byte (a page's white paper, its black ink) are jumped: in a
// run of byte b the strings are b, bb, bbb and so on, each defined after
// the one before it, so the parse of a run that starts a string ends at the
// longest of them that is defined and that the run has bytes for. The
// encoder keeps the ids of those strings it has looked up, for every byte,
// and after one scan of the run goes there at once, instead of one table
// look-up a byte. It does so only on pieces that have many runs (see
// mostly_runs); the others are coded by a loop without the test for them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "converter/lzw/lzw_internal.h"

namespace {

constexpr uint32_t kCodeSlots = kHashSlots + 256;  // the strings, then the single bytes
static_assert(kCodeSlots <= 1u << (kGenerationShift - 8), "a key must leave the generation free");

// The run strings kept a byte: longer ones are walked.
constexpr uint32_t kRunLongest = 255;

// The block: the hash table's keys, the codes by id, the run strings' ids
// by length and byte, and how many of each byte's are known.
constexpr uint32_t kCodesAt = kHashSlots * sizeof(uint32_t);
constexpr uint32_t kRunIdsAt = kCodesAt + kCodeSlots * sizeof(uint16_t);
constexpr uint32_t kRunKnownAt = kRunIdsAt + (kRunLongest + 1) * 256 * sizeof(uint16_t);
constexpr uint32_t kDictionaryBytes = kRunKnownAt + 256;
static_assert(kCodeSlots <= UINT16_MAX + 1u, "a run string's id fits 16 bits");
static_assert(kRunLongest <= UINT8_MAX, "a count of run strings fits a byte");

// The run strings of the table in use, as far as they were looked up:
// id(j, b) is the id of byte b repeated j times, for j from 1 to known(b),
// and every one of them is defined (b alone always is). Strings defined
// later are found when a run reaches past the known ones.
struct RunStrings {
  FarPtr block;  // the dictionary's

  uint16_t& id(uint32_t length, uint32_t byte) const {
    return reinterpret_cast<uint16_t*>(block + kRunIdsAt)[length * 256 + byte];
  }
  uint8_t& known(uint32_t byte) const { return block[kRunKnownAt + byte]; }
  // A new table: only the single bytes are known.
  void clear() const { std::memset(block + kRunKnownAt, 1, 256); }
};

// The 8 bytes at p, as one word in the machine's order.
uint64_t word_at(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The word of 8 bytes that are all `byte`.
uint64_t eight_of(unsigned char byte) { return 0x0101010101010101ull * byte; }

// How many of the bytes from p on, at most `limit` (1 or more), equal p[0].
uint32_t run_length(const unsigned char* p, uint32_t limit) {
  uint32_t n = 1;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern = eight_of(p[0]);
    for (; n + 8 <= limit; n += 8) {
      if (uint64_t diff = word_at(p + n) ^ pattern)
        return n + static_cast<uint32_t>(std::countr_zero(diff)) / 8;
    }
  }
  while (n < limit && p[n] == p[0]) ++n;
  return n;
}

// True when the 8 bytes after p, which lie before `end`, are p[0] again.
bool eight_more(const unsigned char* p, const unsigned char* end) {
  return end - p > 8 && word_at(p + 1) == eight_of(p[0]);
}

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

// Where a run of the byte at `at` starts a string: the string the parse
// of the run matches, and the last byte it takes. Run strings not known
// yet are looked up in the table `keys` (and then known) as far as the run
// goes. Given the table alone, not the encoder's state, so that the state
// can stay in registers in the loop that calls this.
struct RunMatch {
  uint32_t id;
  const unsigned char* last;
};
[[gnu::noinline]] RunMatch match_run(uint32_t* keys, uint32_t first, RunStrings runs,
                                     const unsigned char* at, const unsigned char* end) {
  LzwState table;
  table.hash_table = keys;
  uint32_t b = *at;
  uint32_t t = run_length(at, static_cast<uint32_t>(std::min<ptrdiff_t>(end - at, kRunLongest)));
  uint32_t k = runs.known(b);
  for (uint32_t found, slot; k < t; ++k) {
    if (in_tree_tbl(table, first, runs.id(k, b), static_cast<int>(b), &found, &slot) != 0) break;
    runs.id(k + 1, b) = static_cast<uint16_t>(found);
  }
  runs.known(b) = static_cast<uint8_t>(k);
  uint32_t m = std::min(t, k);
  return {runs.id(m, b), at + m - 1};
}

// True when a good part of the piece's bytes stand in runs worth a jump:
// a quarter of the 8-byte words looked at (up to 256, evenly apart) are one
// byte 8 times.
bool mostly_runs(const unsigned char* input, uint32_t length) {
  if (length < 64) return false;
  uint32_t step = std::max<uint32_t>(64, length / 256);
  uint32_t looked = 0, runs = 0;
  for (uint32_t i = 0; i + 8 <= length; i += step, ++looked)
    runs += word_at(input + i) == eight_of(input[i]);
  return runs * 4 >= looked;
}

// The encoder, made twice: jumping runs (for pieces that have many) or
// not. The loop of the one that does not is kept free of it: any more work
// on the path of a new string costs that loop registers, and noisy data
// 7-14% of its speed.
//
// Flattened: the steps above are inlined into the loop.
template <bool kJumpRuns>
[[gnu::flatten, gnu::noinline]] int64_t encode(LzwDictionary& d, FarPtr input, FarPtr output,
                                               uint32_t length) {
  LzwState st;
  st.hash_table = reinterpret_cast<uint32_t*>(d.block);
  st.code_of = reinterpret_cast<uint16_t*>(d.block + kCodesAt);
  st.generation = d.generation;
  st.out = output;
  const RunStrings runs{d.block};

  c_clr_tbl(st);
  if constexpr (kJumpRuns) runs.clear();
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
          if constexpr (kJumpRuns) runs.clear();
          first = lzw_key(st.generation, 0, 0);
        }
        adjust_BPC(st, 1);
        next_change = next_width_change(st.EntryCnt);
      }
      current = kRootId + static_cast<uint32_t>(byte);
      if constexpr (kJumpRuns) {
        // (The test of one byte first spares the test of eight in noise.)
        const unsigned char* at = input + BytesCnt;
        const unsigned char* end = input + length;
        if (at + 1 < end && at[1] == byte && eight_more(at, end)) {
          RunMatch m = match_run(st.hash_table, first, runs, at, end);
          current = m.id;
          BytesCnt = static_cast<uint32_t>(m.last - input);
        }
      }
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
  uint16_t* code_of = reinterpret_cast<uint16_t*>(d.block + kCodesAt);
  const RunStrings runs{d.block};
  for (uint32_t b = 0; b < 256; b++) {
    code_of[kRootId + b] = static_cast<uint16_t>(b);
    runs.id(1, b) = static_cast<uint16_t>(kRootId + b);
  }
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
  return mostly_runs(input, length) ? encode<true>(d, input, output, length)
                                    : encode<false>(d, input, output, length);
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
