// LZW encoder for several pieces at once: the same streams as
// lzw_encode_block, byte for byte, made faster on data whose strings are
// short and of no foreseeable length (noisy photographs).
//
// Why. The one-piece encoder walks its dictionary with a branch per input
// byte: "is the string one byte longer known?". On such data the answer is
// as likely yes as no, the branch is mispredicted about every other byte,
// and each time the processor starts over. Here the step from one byte to
// the next has no branch that depends on the data: both outcomes are
// worked out and one is kept by a select. One piece so done waits on its own
// chain of loads (the next byte's slot needs the string found), so four
// pieces go in lockstep, their chains side by side. Each lane has its own
// dictionary, so they never meet.
//
// Format notes: see lzw_encode.cc; the schedule is the same. A data code
// goes out at the width its place in the table cycle gives (9 bits for the
// first 254 after a clear, then 10, 11, 12), a clear after 3,837 of them,
// and the end code at the width of the last data code.
//
// The steps:
//  1. Lockstep: per byte and lane, one look at four slots of the lane's
//     open-addressed table (home slot and the next three). Either the key
//     (prefix id, byte) is among them, or an empty slot, which is where it
//     is added; only when neither is (rare) a scalar loop probes on. A key
//     always stands before the first empty slot of its probe sequence
//     (nothing is removed but by a whole clear), so the first of the four
//     that is the key or empty decides. The lane records, for each code it
//     owes, the id of the string written and the slot of the string it
//     defines, not yet the code numbers: those are looked up once a code
//     when packing, not once a byte here.
//  2. Packing, once a table cycle is whole and at the end: the records are
//     turned into codes (a slot's code is the entry count when it was
//     defined) and written most significant bit first, as write_code does.
#include <algorithm>
#include <cstring>

#include "converter/lzw/lzw_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
constexpr bool kLanesPay = true;
#else
// The look at four slots is then four compares of its own, and the lanes
// are slower than one piece at a time (measured: 0.83 times as fast).
constexpr bool kLanesPay = false;
#endif

namespace {

constexpr unsigned kLanes = 4;
constexpr uint32_t kWindow = 4;                   // slots looked at in one step
constexpr uint32_t kKeySlots = kHashSlots + kWindow - 1;  // a window may run past the last slot
constexpr uint32_t kLaneRootId = kKeySlots + 1;   // ids of the single bytes, past the slots
constexpr uint32_t kSpareId = kLaneRootId + 256;  // takes the stores of a string found
constexpr uint32_t kIds = kSpareId + 1;
static_assert(kIds < (1u << 16), "a record holds two ids of 16 bits");
static_assert(kIds <= 1u << (kGenerationShift - 8), "a key must leave the generation free");

// One lane's memory (the lanes' lie side by side in one far block).
struct LaneMemory {
  uint32_t keys[kIds];          // lzw_key(generation, prefix id, byte), else empty
  uint32_t generation;          // of keys; 0: not yet zeroed
  uint16_t code_of[kIds];       // code by id, filled in by the packer
  uint32_t records[kCodesPerTable + 1];  // id written | id defined << 16, this cycle's
};

// The code stream being written by one lane; the bit buffer as in LzwState.
struct Packer {
  FarPtr out;
  uint32_t at = 0;
  uint64_t acc = 0;
  int cnt = 0;
  uint32_t entry = kFirstCode;  // the code the next record defines

  void put(uint64_t code, int width) { lzw_put_bits(out, at, acc, cnt, code, width); }
  static int width_of(uint32_t entry) { return lzw_code_width(static_cast<int>(entry)); }
  // Writes `n` records, each a data code that defines the next entry; in
  // runs of one width.
  void records(LaneMemory& m, const uint32_t* rec, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
      int width = width_of(entry);
      uint32_t end = std::min<uint32_t>(n, i + ((1u << width) - entry));
      // Four codes of the run go out as one value of four widths.
      auto code = [&](uint32_t r) {
        uint32_t c = m.code_of[r & 0xFFFF];
        m.code_of[r >> 16] = static_cast<uint16_t>(entry++);
        return uint64_t{c};
      };
      for (; i + 4 <= end; i += 4) {
        uint64_t v = code(rec[i]);
        v = v << width | code(rec[i + 1]);
        v = v << width | code(rec[i + 2]);
        v = v << width | code(rec[i + 3]);
        put(v, 4 * width);
      }
      for (; i < end; i++) put(code(rec[i]), width);
    }
  }
};

struct Lane {
  const unsigned char* in;
  uint32_t length;
  LaneMemory* m;
  Packer pack;
};

void clear_keys(LaneMemory& m) { lzw_renew_keys(m.keys, kKeySlots, &m.generation); }

// A table cycle is whole: its codes go out, then the clear code (still at
// 12 bits), and the table starts over.
[[gnu::noinline]] void end_cycle(Lane& lane) {
  lane.pack.records(*lane.m, lane.m->records, kCodesPerTable);
  lane.pack.put(kClearCode, 12);
  lane.pack.entry = kFirstCode;
  clear_keys(*lane.m);
}

// The first of the four slots from `h` that holds `key` or is empty (of
// an older generation than `key`'s), as a bit mask of both kinds.
struct Look {
  unsigned found;  // bit i: slot h + i holds the key
  unsigned stop;   // bit i: slot h + i holds the key or is empty
};
inline Look look(const uint32_t* keys, uint32_t h, uint32_t key, uint32_t first) {
#if defined(__SSE2__)
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + h));
  unsigned found = static_cast<unsigned>(
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(w, _mm_set1_epi32(static_cast<int>(key))))));
  // Keys stay below 2^31, so the signed compare is the unsigned one.
  unsigned empty = static_cast<unsigned>(_mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmplt_epi32(w, _mm_set1_epi32(static_cast<int>(first))))));
  return {found, found | empty};
#else
  unsigned found = 0, empty = 0;
  for (uint32_t i = 0; i < kWindow; i++) {
    found |= static_cast<unsigned>(keys[h + i] == key) << i;
    empty |= static_cast<unsigned>(!lzw_slot_used(keys[h + i], first)) << i;
  }
  return {found, found | empty};
#endif
}

// Encodes `n` lanes (1 to kLanes) in lockstep; each lane's stream is left
// in its packer.
template <unsigned n>
[[gnu::flatten]] void encode_lanes(Lane* lanes) {
  uint32_t cur[n];        // the id of each lane's string matched so far
  uint32_t* rec[n];       // the next free record
  uint32_t* keys[n];
  uint32_t gen[n];        // each lane's smallest key: its generation's
  const unsigned char* in[n];
  uint32_t common = ~0u;  // bytes every lane has
  for (unsigned s = 0; s < n; s++) {
    keys[s] = lanes[s].m->keys;
    gen[s] = lzw_key(lanes[s].m->generation, 0, 0);
    rec[s] = lanes[s].m->records;
    in[s] = lanes[s].in;
    cur[s] = kLaneRootId + in[s][0];
    common = std::min(common, lanes[s].length);
  }
  auto step = [&](unsigned s, uint32_t i) __attribute__((always_inline)) {
    uint32_t b = in[s][i];
    uint32_t c = cur[s];
    uint32_t key = gen[s] | c << 8 | b;
    uint32_t h = lzw_home_slot(c, b);
    uint32_t* k = keys[s];
    Look l = look(k, h, key, gen[s]);
    uint32_t miss;  // all ones when the longer string is new
    if (l.stop == 0) [[unlikely]] {
      h += kWindow;
      for (h &= kSlotMask; k[h] != key && lzw_slot_used(k[h], gen[s]);
           h = (h + 1) & kSlotMask) {
      }
      miss = 0u - static_cast<uint32_t>(k[h] != key);
    } else {
      h += static_cast<uint32_t>(__builtin_ctz(l.stop));
      miss = 0u - static_cast<uint32_t>(l.found == 0);
    }
    // A new string: the code of `c` is owed and the string is added at h;
    // a known one: the stores go to the spare id, and c grows to h. (Not
    // the key again to h: a later four-slot load over a slot just stored
    // to waits for the store to land, and that costs a fifth.)
    *rec[s] = c | h << 16;
    rec[s] += miss & 1;
    k[kSpareId ^ ((kSpareId ^ h) & miss)] = key;
    cur[s] = miss ? kLaneRootId + b : h;
    if (rec[s] == lanes[s].m->records + kCodesPerTable) [[unlikely]] {
      end_cycle(lanes[s]);
      gen[s] = lzw_key(lanes[s].m->generation, 0, 0);
      rec[s] = lanes[s].m->records;
    }
  };
  uint32_t i = 1;
  for (; i < common; i++) {
#pragma GCC unroll 4
    for (unsigned s = 0; s < n; s++) step(s, i);
  }
  for (unsigned s = 0; s < n; s++) {
    for (uint32_t j = i; j < lanes[s].length; j++) step(s, j);
    // The last string defines nothing; the end code has its width.
    Lane& lane = lanes[s];
    uint32_t owed = static_cast<uint32_t>(rec[s] - lane.m->records);
    lane.pack.records(*lane.m, lane.m->records, owed);
    int width = Packer::width_of(lane.pack.entry);
    lane.pack.put(lane.m->code_of[cur[s]], width);
    lane.pack.put(kEndCode, width);
  }
}

// Encodes pieces[0..n) (2 to kLanes of them, each non-empty with room for
// its bound) in the lanes of `memory` (kLanes of them).
void encode_group(LaneMemory* memory, LzwPiece* pieces, unsigned n) {
  Lane lanes[kLanes];
  for (unsigned s = 0; s < n; s++) {
    Lane& lane = lanes[s];
    lane.m = &memory[s];
    lane.in = pieces[s].input;
    lane.length = pieces[s].length;
    lane.pack = Packer{pieces[s].output};
    clear_keys(*lane.m);
    lane.pack.put(kClearCode, 9);
  }
  switch (n) {
    case 2: encode_lanes<2>(lanes); break;
    case 3: encode_lanes<3>(lanes); break;
    default: encode_lanes<kLanes>(lanes); break;
  }
  for (unsigned s = 0; s < n; s++) {
    Packer& p = lanes[s].pack;
    // The last bits fill the top of one more byte; the rest of it is 0.
    if (p.cnt > 0) p.out[p.at++] = static_cast<unsigned char>(p.acc << (8 - p.cnt));
    pieces[s].result = p.at;
  }
}

// The lanes' memory: one block for every lane, kept for a whole call
// (allocators keep a block of this size around once it has been given
// back, instead of returning its pages to the system each time). Null when
// it cannot be had.
LaneMemory* open_lanes() {
  FarPtr block = FarAllocMem(static_cast<uint32_t>(sizeof(LaneMemory) * kLanes));
  if (block == nullptr) return nullptr;
  LaneMemory* memory = reinterpret_cast<LaneMemory*>(block);
  for (unsigned s = 0; s < kLanes; s++) {
    memory[s].generation = 0;  // zeroed by the first clear
    for (uint32_t b = 0; b < 256; b++) memory[s].code_of[kLaneRootId + b] = static_cast<uint16_t>(b);
  }
  return memory;
}

// Whether lanes pay, judged by one stream of the data: short strings of
// unforeseeable length make about as many code bits as there were input
// bits (noisy photographs); runs and flat areas make far fewer, and bytes
// without any order a third more, and on both the one-piece encoder's
// branch is foreseeable and it is the faster one.
bool lanes_pay(const LzwPiece& sample) {
  if (!kLanesPay || sample.result <= 0) return false;
  double ratio = static_cast<double>(sample.result) / sample.length;
  return ratio > 0.7 && ratio < 1.2;
}

bool fits_lanes(const LzwPiece& p) {
  return p.length > 0 && p.output != nullptr && p.output_size >= lzw_encode_bound(p.length);
}

}  // namespace

LzwEncoder lzw_choose_encoder(FarPtr sample, uint32_t length) {
  if (!kLanesPay || length == 0) return LzwEncoder::kOnePiece;
  uint32_t room = static_cast<uint32_t>(lzw_encode_bound(length));
  FarPtr out = FarAllocMem(room);
  if (out == nullptr) return LzwEncoder::kOnePiece;
  LzwPiece p{sample, length, out, room, 0};
  p.result = lzw_encode_block(sample, out, room, length);
  FarFreeMem(out);
  return lanes_pay(p) ? LzwEncoder::kLanes : LzwEncoder::kOnePiece;
}

size_t lzw_encode_blocks(LzwPiece* pieces, size_t count, LzwEncoder encoder) {
  size_t i = 0, together = 0;
  bool lanes = encoder == LzwEncoder::kLanes;
  LaneMemory* memory = nullptr;
  bool no_lanes = false;  // their memory could not be had
  LzwDictionary one;
  while (i < count) {
    unsigned n = 0;
    while (lanes && !no_lanes && n < kLanes && i + n < count && fits_lanes(pieces[i + n])) n++;
    if (n >= 2 && !memory) no_lanes = (memory = open_lanes()) == nullptr;
    if (n >= 2 && memory) {
      encode_group(memory, pieces + i, n);
      i += n;
      together += n;
      continue;
    }
    LzwPiece& p = pieces[i++];
    p.result = lzw_encode_piece(one, p.input, p.output, p.output_size, p.length);
    if (encoder == LzwEncoder::kJudge && !lanes) lanes = lanes_pay(p);
  }
  if (memory) FarFreeMem(reinterpret_cast<FarPtr>(memory));
  lzw_dictionary_close(one);
  return together;
}
