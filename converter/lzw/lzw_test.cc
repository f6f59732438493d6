// Unit tests of the LZW codec and its far-memory layer.
#include "converter/lzw/lzw.h"
#include "tests/lzw/sample_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes `in` into a block of its stream's bound and returns the stream;
// `result` receives lzw_encode_block's result.
Bytes encode(const Bytes& in, int64_t* result = nullptr) {
  uint32_t n = static_cast<uint32_t>(in.size());
  Bytes block(lzw_encode_bound(n), 0xAA);  // not zeroed: the encoder must not rely on it
  Bytes copy = in;
  int64_t r = lzw_encode_block(copy.data(), block.data(), static_cast<uint32_t>(block.size()), n);
  if (result) *result = r;
  block.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return block;
}

// Decodes `in` into a block of `capacity` bytes; the result is the
// decoder's count (or error) and `out` the bytes written.
int64_t decode(const Bytes& in, Bytes* out, uint32_t capacity) {
  // Exact-size copies so that the sanitizers see any read or write past them.
  std::unique_ptr<unsigned char[]> src(new unsigned char[in.size()]);
  if (!in.empty()) std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<unsigned char[]> dst(new unsigned char[capacity]);
  int64_t r = lzw_decode(src.get(), dst.get(), static_cast<uint32_t>(in.size()), capacity);
  if (out) out->assign(dst.get(), dst.get() + (r > 0 ? r : 0));
  return r;
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%02x ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Packs codes MSB-first at the given widths: builds streams by hand.
struct BitWriter {
  Bytes bytes;
  uint64_t bits = 0;
  void put(int code, int width) {
    for (int i = width - 1; i >= 0; i--) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((code >> i) & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
      bits++;
    }
  }
};

TEST(LzwEncoder, KnownStreams) {
  struct Case {
    Bytes in;
    const char* stream;
  } cases[] = {
      {{0x41}, "80 10 60 20"},
      {{0x41, 0x41, 0x41}, "80 10 60 50 10"},
      {{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}, "80 10 48 50 28 24 04"},
      {Bytes(7, 0x00), "80 00 20 50 30 04 04"},
  };
  for (const Case& c : cases) {
    int64_t r = 0;
    Bytes s = encode(c.in, &r);
    EXPECT_EQ(hex(s), c.stream);
    EXPECT_EQ(r, static_cast<int64_t>(s.size()));
  }
}

TEST(LzwDecoder, KnownStreams) {
  struct Case {
    Bytes stream;
    Bytes out;
  } cases[] = {
      {{0x80, 0x10, 0x60, 0x20}, {0x41}},
      {{0x80, 0x10, 0x60, 0x50, 0x10}, {0x41, 0x41, 0x41}},
      {{0x80, 0x40, 0x40}, {}},
      {{0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(decode(c.stream, &out, 100), static_cast<int64_t>(c.out.size()));
    EXPECT_EQ(out, c.out);
  }
}

// A sequence in which no two neighbouring pairs of bytes are the same (a de
// Bruijn sequence of byte pairs): every byte but the last defines a new
// entry, so the code count is known at every position.
Bytes distinct_pairs(size_t n) {
  Bytes seq;
  std::vector<int> a(3, 0);
  // Standard recursive construction for alphabet 256, order 2.
  std::function<void(int, int)> db = [&](int t, int p) {
    if (seq.size() >= n + 1) return;
    if (t > 2) {
      if (2 % p == 0)
        for (int j = 1; j <= p; j++) seq.push_back(static_cast<unsigned char>(a[j]));
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < 256; j++) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  seq.resize(n);
  return seq;
}

// The width rule of the stream, taken from the next free code when a code
// is written.
int width_for(int next_free) {
  return next_free < 512 ? 9 : next_free < 1024 ? 10 : next_free < 2048 ? 11 : 12;
}

// The stream the encoder must write for input in which every neighbouring
// pair is new: one code per byte, a 12-bit clear right after code 4,094 is
// defined, the end code at the width of the last data code.
Bytes expected_for_distinct_pairs(const Bytes& in) {
  BitWriter w;
  int next = kFirstCode;
  w.put(kClearCode, 9);
  for (size_t i = 0; i + 1 < in.size(); i++) {
    w.put(in[i], width_for(next));
    if (++next > 4094) {
      w.put(kClearCode, 12);
      next = kFirstCode;
    }
  }
  w.put(in.back(), width_for(next));
  w.put(kEndCode, width_for(next));
  return w.bytes;
}

TEST(LzwEncoder, WidthSwitchesAndTableFullClear) {
  // 254 bytes end with the next free code at 511 (a 9-bit end code); 255 at
  // 512; with 3,838 bytes the next-to-last data code defines 4,094, so a
  // 12-bit clear and a 9-bit last code follow; the longer ones cross one
  // and more table-full clears.
  for (size_t n : {2u, 254u, 255u, 256u, 767u, 768u, 1791u, 1792u, 3837u, 3838u, 3839u,
                   3840u, 7676u, 20000u}) {
    Bytes in = distinct_pairs(n);
    Bytes want = expected_for_distinct_pairs(in);
    int64_t r = 0;
    EXPECT_EQ(encode(in, &r), want) << n << " bytes";
    EXPECT_EQ(r, static_cast<int64_t>(want.size()));
    Bytes back;
    EXPECT_EQ(decode(want, &back, static_cast<uint32_t>(n)), static_cast<int64_t>(n)) << n;
    EXPECT_EQ(back, in) << n << " bytes";
  }
}

TEST(LzwEncoder, SharedBucketStringsStayApart) {
  // 41 42 and 41 42 42 have the same first and last byte; a lookup of the
  // longer one must not answer with the shorter one's code.
  Bytes in = {0x41, 0x42, 0x41, 0x42, 0x42, 0x41, 0x42, 0x42, 0x41, 0x42};
  Bytes back;
  Bytes s = encode(in);
  EXPECT_EQ(decode(s, &back, 64), static_cast<int64_t>(in.size()));
  EXPECT_EQ(back, in);
}

TEST(LzwCodec, RoundTripsVariedData) {
  for (const sample_data::Kind& k : sample_data::kKinds) {
    for (size_t n : {1u, 2u, 3u, 17u, 255u, 4096u, 8191u, 8192u, 8193u, 65536u, 300000u}) {
      Bytes in = k.make(n, static_cast<uint32_t>(n));
      int64_t r = 0;
      Bytes s = encode(in, &r);
      ASSERT_EQ(r, static_cast<int64_t>(s.size())) << k.name << " " << n;
      Bytes back;
      ASSERT_EQ(decode(s, &back, static_cast<uint32_t>(n)), static_cast<int64_t>(n))
          << k.name << " " << n;
      ASSERT_EQ(back, in) << k.name << " " << n;
    }
  }
}

#if defined(__SSE2__)
constexpr bool kLanesExpected = true;
#else
constexpr bool kLanesExpected = false;  // elsewhere the encoder never takes pieces together
#endif

// Encodes `inputs` with lzw_encode_blocks, each into exactly its bound
// (less `short_by` for the ones listed there), and checks every result and
// stream against lzw_encode_block's. Returns how many went together.
size_t check_pieces_at_once(const std::vector<Bytes>& inputs, const std::vector<size_t>& short_by = {}) {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<LzwPiece> pieces;
  for (size_t i = 0; i < inputs.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(inputs[i].size());
    uint32_t room = static_cast<uint32_t>(lzw_encode_bound(n)) - (i < short_by.size() ? short_by[i] : 0);
    blocks.emplace_back(new unsigned char[room]);  // exact: an overrun shows under the sanitizers
    pieces.push_back({const_cast<unsigned char*>(inputs[i].data()), n, blocks.back().get(), room, 0});
  }
  size_t together = lzw_encode_blocks(pieces.data(), pieces.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i) + ", " + std::to_string(inputs[i].size()) + " bytes");
    Bytes want(lzw_encode_bound(static_cast<uint32_t>(inputs[i].size())));
    Bytes in = inputs[i];
    int64_t r = lzw_encode_block(in.data(), want.data(), pieces[i].output_size, pieces[i].length);
    EXPECT_EQ(pieces[i].result, r);
    if (r > 0 && pieces[i].result == r) {
      EXPECT_EQ(std::memcmp(blocks[i].get(), want.data(), static_cast<size_t>(r)), 0);
    }
  }
  return together;
}

TEST(LzwEncoder, SeveralPiecesAtOnceGiveTheOneAtATimeStreams) {
  // A noisy photograph first, which has the encoder take the next pieces
  // four at a time; then every kind of data and length, in groups of
  // unequal lengths: the shortest ones, both sides of the width switches
  // and of a table cycle (3,837 codes), long runs of one byte, many cycles.
  std::vector<Bytes> inputs = {sample_data::photo_like(12000, 1)};
  uint32_t seed = 2;
  for (const sample_data::Kind& k : sample_data::kKinds)
    for (size_t n : {12000u, 1u, 2u, 3u, 255u, 256u, 3838u, 3839u, 7677u, 65536u, 300000u})
      inputs.push_back(k.make(n, seed++));
  for (size_t n : {254u, 255u, 3837u, 3838u, 3840u, 7676u, 20000u}) inputs.push_back(distinct_pairs(n));
  inputs.push_back(Bytes(1 << 20, 0x5A));
  size_t together = check_pieces_at_once(inputs);
#if defined(__SSE2__)  // elsewhere the encoder never takes pieces together
  EXPECT_GT(together, inputs.size() / 2) << "most go together";
#endif

  // Pieces the lanes do not take, amid others: empty, too little room.
  std::vector<Bytes> odd(9, sample_data::photo_like(8192, 3));
  odd[2].clear();
  together = check_pieces_at_once(odd, {0, 0, 0, 0, 1, 0, 0, 0, 0});
#if defined(__SSE2__)
  EXPECT_EQ(together, 4u) << "the four after the last misfit";
#endif

  // Lanes do not pay on documents or on bytes without order.
  for (const char* kind : {"document", "random", "runs"}) {
    SCOPED_TRACE(kind);
    std::vector<Bytes> same;
    for (const sample_data::Kind& k : sample_data::kKinds)
      if (std::string(k.name) == kind)
        for (uint32_t i = 0; i < 6; ++i) same.push_back(k.make(8192, i + 1));
    EXPECT_EQ(check_pieces_at_once(same), 0u);
  }
}

// Runs of a few bytes, of every length around the ones the one-piece
// encoder jumps (9 bytes and more, the 255 it keeps a byte, longer than a
// table's strings), between bits of noise.
Bytes runs_amid_noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const size_t kLengths[] = {1, 2, 7, 8, 9, 10, 16, 17, 100, 254, 255, 256, 257, 600, 4000};
  Bytes b;
  while (b.size() < n) {
    auto v = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : rng() % 2 ? 0xFF : 0x00);
    size_t len = kLengths[rng() % std::size(kLengths)];
    b.insert(b.end(), std::min(len, n - b.size()), v);
    for (uint32_t k = rng() % 2 ? rng() % 5 : 0; k > 0 && b.size() < n; --k)
      b.push_back(static_cast<unsigned char>(rng()));
  }
  return b;
}

TEST(LzwEncoder, JumpedRunsGiveTheStreamsOfTheWalk) {
  // The lanes walk every byte of a run; the one-piece encoder jumps runs
  // on pieces that have many. Both must give the same streams: jumps that
  // start after strings of every kind, stop at every known length and at
  // the input's end, and cross table clears.
  std::vector<Bytes> inputs = {sample_data::photo_like(12000, 1)};  // has the lanes take the rest
  uint32_t seed = 1;
  for (size_t n : {9u, 10u, 17u, 64u, 300u, 8192u, 65536u, 1u << 20})
    for (int i = 0; i < 3; ++i) inputs.push_back(runs_amid_noise(n, seed++));
  Bytes tail = runs_amid_noise(8192, seed++);
  tail.insert(tail.end(), 9, 0xFF);  // ends in a run just long enough to jump
  inputs.push_back(tail);
  size_t together = check_pieces_at_once(inputs);
  if (kLanesExpected) {
    EXPECT_GT(together, inputs.size() / 2) << "most go through the lanes";
  }
  for (size_t i = 1; i < inputs.size(); ++i) {
    Bytes back;
    auto n = static_cast<uint32_t>(inputs[i].size());
    ASSERT_EQ(decode(encode(inputs[i]), &back, n), static_cast<int64_t>(n)) << i;
    EXPECT_TRUE(back == inputs[i]) << i;
  }
}

TEST(LzwEncoder, TheEncoderIsChosenFromASample) {
  // Lanes pay on photographs only; pieces encoded by the choice give the
  // one-at-a-time streams whatever it is.
  struct Case {
    const char* kind;
    LzwEncoder want;
  } cases[] = {
      {"photo", kLanesExpected ? LzwEncoder::kLanes : LzwEncoder::kOnePiece},
      {"document", LzwEncoder::kOnePiece},
      {"random", LzwEncoder::kOnePiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const sample_data::Kind& k : sample_data::kKinds) {
      if (std::string(k.name) != c.kind) continue;
      Bytes sample = k.make(8192, 7);
      EXPECT_EQ(lzw_choose_encoder(sample.data(), 8192), c.want);
    }
  }
}

TEST(LzwCodec, TablesStartOverPastTheirLastGeneration) {
  // More table cycles in one call than a key has generations (255): each
  // encoder zeroes its table and starts over, and the streams still decode
  // to their input.
  std::vector<Bytes> inputs = {sample_data::photo_like(12000, 1)};
  for (uint32_t seed = 2; seed < 6; ++seed) inputs.push_back(sample_data::photo_like(1500000, seed));
  EXPECT_EQ(check_pieces_at_once(inputs), kLanesExpected ? 4u : 0u);
  Bytes stream = encode(inputs[1]), back;
  ASSERT_EQ(decode(stream, &back, 1500000), 1500000);
  EXPECT_TRUE(back == inputs[1]);
}

TEST(LzwEncoder, StreamFitsItsBound) {
  // Distinct pairs give one code per byte, the most a stream can have.
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (size_t n : {1u, 2u, 17u, 8192u, 65536u}) inputs.push_back({"pairs", distinct_pairs(n)});
  for (const sample_data::Kind& k : sample_data::kKinds)
    for (size_t n : {1u, 300u, 8192u, 300000u}) inputs.push_back({k.name, k.make(n, 7)});
  for (auto& [name, in] : inputs) {
    SCOPED_TRACE(name + " " + std::to_string(in.size()));
    uint32_t n = static_cast<uint32_t>(in.size());
    uint32_t bound = static_cast<uint32_t>(lzw_encode_bound(n));
    // The block is exactly the bound: a stream that overran it would show
    // under the sanitizers.
    std::unique_ptr<unsigned char[]> block(new unsigned char[bound]);
    int64_t r = lzw_encode_block(in.data(), block.get(), bound, n);
    ASSERT_GT(r, 0);
    EXPECT_LE(r + 8, static_cast<int64_t>(bound)) << "the 8 bytes of the last store fit too";
    EXPECT_EQ(lzw_encode_block(in.data(), block.get(), bound - 1, n), kLzwNoRoom)
        << "a block below the bound is refused before anything is done";
  }
}

TEST(LzwCodec, LongestStringsOfOneLongRun) {
  // A run long enough that its strings reach the table's end (about 3,837
  // bytes, far past 256) and the table is cleared in the middle of the run.
  Bytes in(8 * 1024 * 1024, 0x5A);
  int64_t r = 0;
  Bytes s = encode(in, &r);
  ASSERT_GT(r, 0);
  Bytes back;
  ASSERT_EQ(decode(s, &back, static_cast<uint32_t>(in.size())), static_cast<int64_t>(in.size()));
  EXPECT_EQ(back, in);
}

// Streams built code by code at the widths a decoder reads (the end code at
// full width, as other encoders write it).
struct StreamBuilder {
  BitWriter w;
  int next = kFirstCode;  // the decoder's next free code
  bool first = true;
  void clear() {
    w.put(kClearCode, width());
    next = kFirstCode;
    first = true;
  }
  void code(int c) {
    w.put(c, width());
    if (!first) next++;
    first = false;
  }
  void end() { w.put(kEndCode, width()); }
  int width() const {
    int n = next + 1;
    return n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
  }
};

TEST(LzwDecoder, NarrowEndCodeLookAheadNeverEndsAValidStreamEarly) {
  // At 1,023 and above, a full-width code 514 or 515 in the last bytes reads
  // as 257 on one bit fewer; it must decode as the code it is.
  struct Case {
    int next_free;
    int code;
  } cases[] = {{1023, 514}, {1023, 515}, {2047, 514}, {2047, 515}, {3071, 515}, {4095, 514}};
  for (const Case& c : cases) {
    StreamBuilder b;
    Bytes in = distinct_pairs(static_cast<size_t>(c.next_free - 257));
    b.clear();
    for (unsigned char x : in) b.code(x);
    ASSERT_EQ(b.next, c.next_free);
    b.code(c.code);
    b.end();
    // Code 514 (515) was defined by the 258th (259th) code: those bytes.
    Bytes want = in;
    want.push_back(in[c.code - 258]);
    want.push_back(in[c.code - 257]);
    Bytes back;
    EXPECT_EQ(decode(b.w.bytes, &back, 100000), static_cast<int64_t>(want.size()))
        << c.next_free << " " << c.code;
    EXPECT_EQ(back, want);
  }
}

TEST(LzwDecoder, DamagedStreams) {
  struct Case {
    const char* why;
    std::function<void(StreamBuilder&)> build;
  } cases[] = {
      {"code above the next free code", [](StreamBuilder& b) { b.clear(); b.code(65); b.code(300); b.end(); }},
      {"string code right after a clear", [](StreamBuilder& b) { b.clear(); b.code(258); b.end(); }},
      {"no end code", [](StreamBuilder& b) { b.clear(); b.code(65); b.code(66); }},
      {"codes past 4,095 without a clear", [](StreamBuilder& b) {
         b.clear();
         for (int i = 0; i < 3840; i++) b.code(i % 200);
         b.end();
       }},
  };
  for (const Case& c : cases) {
    StreamBuilder b;
    c.build(b);
    EXPECT_EQ(decode(b.w.bytes, nullptr, 100000), kLzwDamaged) << c.why;
  }
  EXPECT_EQ(decode({}, nullptr, 100), kLzwDamaged) << "empty input";
  // The same table, cleared in time, is fine.
  StreamBuilder ok;
  ok.clear();
  for (int i = 0; i < 3839; i++) ok.code(i % 200);
  ok.clear();
  ok.code(7);
  ok.end();
  EXPECT_EQ(decode(ok.w.bytes, nullptr, 100000), 3840);
}

TEST(LzwDecoder, StreamWithoutLeadingClearCode) {
  StreamBuilder b;
  b.code(0x41);
  b.code(0x42);
  b.code(258);
  b.end();
  Bytes back;
  EXPECT_EQ(decode(b.w.bytes, &back, 100), 4);
  EXPECT_EQ(back, (Bytes{0x41, 0x42, 0x41, 0x42}));
}

TEST(LzwDecoder, StopsWhenTheOutputIsFull) {
  Bytes in = sample_data::photo_like(20000, 3);
  Bytes s = encode(in);
  for (uint32_t cap : {0u, 1u, 9u, 4321u, 19999u}) {
    Bytes back;
    EXPECT_EQ(decode(s, &back, cap), static_cast<int64_t>(cap));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), in.begin())) << cap;
  }
  // A stream cut short, with room left in the output, is damaged.
  Bytes cut(s.begin(), s.begin() + static_cast<long>(s.size() / 2));
  EXPECT_EQ(decode(cut, nullptr, 20000), kLzwDamaged);
}

// ---- Far memory ---------------------------------------------------------------

struct BudgetGuard {
  explicit BudgetGuard(int64_t paragraphs) { far_mem_set_budget(paragraphs); }
  ~BudgetGuard() { far_mem_set_budget(-1); }
};

TEST(LzwEncoder, PiecesAtOnceWithoutTheMemoryForItAreEncodedOneAtATime) {
  // Enough for one piece's dictionary but not for four lanes': the same
  // streams, one after the other; too little for either: kLzwNoMemory each.
  std::vector<Bytes> inputs(6, sample_data::photo_like(8192, 4));
  for (int64_t budget : {20000, 100}) {
    BudgetGuard guard(budget);
    std::vector<Bytes> out(inputs.size(), Bytes(lzw_encode_bound(8192)));
    std::vector<LzwPiece> pieces;
    for (size_t i = 0; i < inputs.size(); ++i)
      pieces.push_back({inputs[i].data(), 8192, out[i].data(), static_cast<uint32_t>(out[i].size()), 0});
    EXPECT_EQ(lzw_encode_blocks(pieces.data(), pieces.size()), 0u) << budget;
    Bytes want = encode(inputs[0]);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (budget == 100) {
        EXPECT_EQ(pieces[i].result, kLzwNoMemory);
      } else {
        ASSERT_EQ(pieces[i].result, static_cast<int64_t>(want.size()));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out[i].begin()));
      }
    }
    EXPECT_EQ(far_mem_paragraphs_free(), budget) << "everything obtained is given back";
  }
}

TEST(LzwCodec, NoMemoryIsReported) {
  Bytes in = sample_data::photo_like(8192, 1);
  Bytes stream = encode(in);
  for (int64_t budget : {0, 100, 187, 2000}) {
    BudgetGuard guard(budget);
    int64_t r = 0;
    encode(in, &r);
    EXPECT_EQ(r, kLzwNoMemory) << budget;
    EXPECT_EQ(decode(stream, nullptr, 8192), kLzwNoMemory) << budget;
    EXPECT_EQ(far_mem_paragraphs_free(), budget) << "everything obtained is given back";
  }
}

}  // namespace
