// The LZW codecs' own state and steps, shared by lzw_encode.cc,
// lzw_encode_lanes.cc and lzw_decode.cc. Callers of the codec need only
// lzw.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "converter/lzw/lzw.h"

// ---- Codec state ----------------------------------------------------------------

constexpr int kTableSize = 4096;  ///< codes 0 to 4,095
/// The encoder's table is full once this code is defined: a clear follows.
constexpr int kLastEncoderCode = kTableSize - 2;
/// Data codes the encoder writes between two clears (3,837): each but the
/// last defines one of the codes from kFirstCode to kLastEncoderCode.
constexpr uint32_t kCodesPerTable = kLastEncoderCode + 1 - kFirstCode;

/// Encoder: the dictionary is an open-addressed hash of (prefix, appended
/// byte) keys. A string is named inside the table by its id: the slot it
/// stands in, or kRootId + b for the single byte b. Because the id of a
/// string found is the slot just probed, not something loaded from it, the
/// step from one input byte to the next does not wait for the table: only
/// the check whether the string is there does. A slot holds a key,
/// generation << kGenerationShift | prefix id << 8 | byte; the codes are
/// kept apart, by id, and read only when a code goes out.
///
/// Generations: a slot whose key is of an older generation than the
/// table's is empty. Clearing the table is then one step of its generation,
/// instead of zeroing 64 KB (which cost as much as coding a strip of a
/// document); only when the generations run out is it zeroed (generation 0,
/// which no table has) and they start over. Generations only grow, so an
/// older key is a smaller number: "empty" stays one compare, as a test for
/// zero was (the top bit stays 0, so that a signed compare does too).
constexpr int kHashBits = 14;
constexpr uint32_t kHashSlots = 1u << kHashBits;  ///< at most 3,837 keys: under a quarter full
constexpr uint32_t kRootId = kHashSlots;          ///< id of the single byte 0
constexpr int kGenerationShift = 23;              ///< ids of up to 15 bits, a byte
constexpr uint32_t kLastGeneration = (1u << (31 - kGenerationShift)) - 1;

/// The key of (prefix id, byte) in a table of generation `gen`.
inline uint32_t lzw_key(uint32_t gen, uint32_t prefix, uint32_t byte) {
  return gen << kGenerationShift | prefix << 8 | byte;
}
/// Whether the slot value `v` is a key of the table whose smallest key is
/// `first` (lzw_key(gen, 0, 0)); else the slot is empty.
inline bool lzw_slot_used(uint32_t v, uint32_t first) { return v >= first; }

/// Starts a table of `slots` keys over: a step of its generation, or a
/// zeroing when the last one was used.
inline void lzw_renew_keys(uint32_t* keys, uint32_t slots, uint32_t* gen) {
  if (*gen == 0 || *gen == kLastGeneration) {
    std::memset(keys, 0, slots * sizeof(uint32_t));
    *gen = 0;
  }
  ++*gen;
}

constexpr uint32_t kSlotMask = kHashSlots - 1;

/// Odd 15-bit values, one per byte, from a fixed generator: a byte's part
/// of the home slot. Unlike a multiple of the byte, near byte values get far
/// apart slots, which keeps the smooth data of photographs from clustering.
constexpr auto kByteSpread = [] {
  std::array<uint16_t, 256> t{};
  uint32_t x = 0x2545F491u;
  for (auto& v : t) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint16_t>((x >> 9 & 0x7FFF) | 1);
  }
  return t;
}();

/// The home slot of (prefix id, byte). Multiplying the id by 5 (one lea)
/// and adding the byte's spread spreads the strings as well as a full
/// multiplicative hash, at a third of its latency on the path from one
/// input byte to the next. Neither part is an xor: a run of one byte then
/// walks the table instead of bouncing between two slots.
inline uint32_t lzw_home_slot(uint32_t prefix, uint32_t byte) {
  return (prefix * 5 + kByteSpread[byte]) & kSlotMask;
}

/// Decoder: where a code's strings stand. Every string the decoder defines
/// has already been written whole to the output, so an entry points there
/// instead of holding a copy; the single bytes point into a constant table.
/// An entry is one 64-bit word, place and length together, so that the step
/// from one code to the next loads and stores one word instead of two: the
/// address in the upper 48 bits, the length in the lower 16. (User
/// addresses on Linux have at most 48 bits; lzw_decode checks its output's
/// and refuses it otherwise.) Length 0 marks a code that names no entry.
struct LzwStrings {
  uint64_t* entry;                  ///< kTableSize entries
};

/// The entry for `len` bytes at `str`, and its two halves.
inline uint64_t lzw_entry(const unsigned char* str, uint32_t len) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(str)) << 16 | len;
}
inline uint32_t lzw_entry_len(uint64_t e) { return static_cast<uint32_t>(e & 0xFFFF); }
inline const unsigned char* lzw_entry_at(uint64_t e) {
  return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(e >> 16));
}

/// True when every address from `p` to `p + n` fits an entry.
inline bool lzw_entry_fits(const unsigned char* p, uint32_t n) {
  return (reinterpret_cast<uintptr_t>(p) + n) >> 48 == 0;
}

/// The state of one codec call.
struct LzwState {
  int EntryCnt = kFirstCode;  ///< the next free code
  int BitsPerCode = 9;        ///< width of the next code, 9 to 12

  // Encoder: dictionary and output.
  uint32_t* hash_table = nullptr;  ///< kHashSlots slots
  uint32_t generation = 0;         ///< of hash_table; 0: not yet zeroed
  uint16_t* code_of = nullptr;     ///< code by id: kHashSlots + 256 entries
  FarPtr out = nullptr;            ///< the block the stream is built in
  uint32_t CurByte = 0;            ///< bytes of the block already filled
  uint64_t bit_acc = 0;            ///< bits not yet stored, in the low bit_cnt bits
  int bit_cnt = 0;

  // Decoder: strings and input.
  LzwStrings strings = {nullptr};
  uint32_t zero_end = kFirstCode;  ///< entries from EntryCnt up to here have length 0
  const unsigned char* in = nullptr;
  uint32_t in_len = 0;
  uint32_t in_pos = 0;  ///< next input byte not yet in the bit buffer
  uint64_t bits = 0;    ///< unread bits, left-aligned; bit_cnt of them are valid
};

/// The width of a code the encoder writes while `next_free` is the next
/// free code: 9 to 12 bits, the fewest that hold every code defined so far.
/// The one rule of widths; every switch point follows from it.
inline int lzw_code_width(int next_free) {
  return next_free < 512 ? 9 : next_free < 1024 ? 10 : next_free < 2048 ? 11 : 12;
}

/// Sets BitsPerCode from EntryCnt. Shift 1 (encoder) switches to 10, 11 and
/// 12 bits at 512, 1,024 and 2,048; shift 0 (decoder) one code earlier, at
/// 511, 1,023 and 2,047, and keeps 12 from 4,095 on. (Inline: both codecs
/// call it once a code.)
inline void adjust_BPC(LzwState& st, int shift) {
  // The decoder defines each entry one code after the encoder does, so its
  // switch points lie one lower.
  st.BitsPerCode = lzw_code_width(st.EntryCnt + (1 - shift));
}

/// Appends the low `width` bits of `code` (up to 56 bits) to a stream
/// being built at `out`: `at` bytes are whole, the low `cnt` (< 8) bits of
/// `acc` wait. The waiting bits and the code go out as 8 bytes, most
/// significant first: the whole bytes among them stay, the last part-byte
/// is stored again with the next code. The block must hold 8 bytes past
/// the stream (lzw_encode_bound counts them).
inline void lzw_put_bits(FarPtr out, uint32_t& at, uint64_t& acc, int& cnt, uint64_t code,
                         int width) {
  acc = acc << width | code;
  cnt += width;
  uint64_t aligned = __builtin_bswap64(acc << (64 - cnt));
  std::memcpy(out + at, &aligned, 8);
  at += static_cast<uint32_t>(cnt) >> 3;
  cnt &= 7;
}

// ---- Encoder steps ----------------------------------------------------------

/// The one-piece encoder's table, kept from one piece to the next by a
/// caller that encodes several (each piece then starts with a new
/// generation, not a zeroed table).
struct LzwDictionary {
  FarPtr block = nullptr;
  uint32_t generation = 0;
};
/// Takes the table's block; false when memory runs out.
bool lzw_dictionary_open(LzwDictionary& d);
void lzw_dictionary_close(LzwDictionary& d);

/// lzw_encode_block with the table `d` (opened first when it is not).
int64_t lzw_encode_piece(LzwDictionary& d, FarPtr input, FarPtr output, uint32_t output_size,
                         uint32_t length);

/// Empties the dictionary (a new generation): EntryCnt 258, 9 bits.
void c_clr_tbl(LzwState& st);

/// Appends `code` at BitsPerCode bits to the stream, most significant bit
/// first.
void write_code(LzwState& st, int code);

/// Looks up the string made of the string with id `prefix` followed by
/// `byte`. 0: found, `*found` is its id. 1: not found, `*slot` is where to
/// add it.
int in_tree_tbl(const LzwState& st, uint32_t first, uint32_t prefix, int byte, uint32_t* found,
                uint32_t* slot);

/// Defines code EntryCnt as the string with id `prefix` followed by `byte`,
/// in the free slot in_tree_tbl gave; EntryCnt grows by one.
void add_tbl_entry(LzwState& st, uint32_t first, uint32_t slot, uint32_t prefix, int byte);

// ---- Decoder steps ----------------------------------------------------------

/// Resets the table: codes 0 to 255 stand for their byte, EntryCnt 258,
/// 9 bits. Entries 0 to 255 are set once per call, the rest as defined.
void d_clr_tbl(LzwState& st);

/// The next code of the stream, or -1 when the stream runs out first. Where
/// this encoder's end code may stand one bit narrower than the width just
/// switched to, a narrower 257 is taken as the end code when nothing but
/// zero bits follows it or the full-width code would name no entry.
int get_next_code(LzwState& st);

/// Copies `len` bytes from `src` to output + *count, as far as `capacity`
/// allows, and advances *count. `src` lies before output + *count. False
/// when the string did not fit whole.
bool write_str(const unsigned char* src, uint32_t len, FarPtr output,
               uint32_t* count, uint32_t capacity);

/// Defines code EntryCnt as the `len` bytes at `str` (in the output);
/// EntryCnt grows by one.
void add_str2tbl(LzwState& st, const unsigned char* str, uint32_t len);
