#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::size_t size) {
  static const char* const kWords[] = {"the ", "install ", "of ", "directory ", "and ",
                                       "file ", "to ", "packed ", "a ", "diskette\r\n",
                                       "Solvane ", "is ", "copied ", "demo ", "in "};
  Bytes out;
  std::uint32_t x = 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % 15];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 99;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 23);
  }
  return out;
}

Bytes repeat(const Bytes& unit, std::size_t size) {
  Bytes out;
  while (out.size() < size) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> inputs() {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes mixed = text(100000);
  Bytes n = noise(70000), z(50000, 0);
  mixed.insert(mixed.end(), n.begin(), n.end());
  mixed.insert(mixed.end(), z.begin(), z.end());
  return {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"two_bytes", {0x00, 0x00}},
      {"three_same", {7, 7, 7}},
      {"all_bytes", repeat(all, 768)},
      {"text", text(30000)},
      {"noise", noise(5000)},
      {"zeros", Bytes(100000, 0)},
      // Periods at and around the reach of each dictionary size.
      {"period_1023", repeat(noise(1023), 5000)},
      {"period_1024", repeat(noise(1024), 5000)},
      {"period_4096", repeat(noise(4096), 12000)},
      {"period_4097", repeat(noise(4097), 12000)},
      // Longer than one parse block, with every kind of data.
      {"mixed_large", mixed},
  };
}

const dcl::ImplodeOptions kOptions[] = {
    {dcl::LiteralCoding::kBinary, dcl::DictionarySize::k1024},
    {dcl::LiteralCoding::kBinary, dcl::DictionarySize::k2048},
    {dcl::LiteralCoding::kBinary, dcl::DictionarySize::k4096},
    {dcl::LiteralCoding::kAscii, dcl::DictionarySize::k1024},
    {dcl::LiteralCoding::kAscii, dcl::DictionarySize::k2048},
    {dcl::LiteralCoding::kAscii, dcl::DictionarySize::k4096},
};

TEST(Implode, RoundTripsEveryInputWithEveryOption) {
  for (const Input& in : inputs()) {
    for (const auto& o : kOptions) {
      SCOPED_TRACE(std::string(in.name) + " coding " + std::to_string(int(o.literals)) +
                   " dict " + std::to_string(int(o.dictionary)));
      Bytes packed = dcl::implode(in.data, o);
      ASSERT_GE(packed.size(), 5u);
      EXPECT_EQ(packed[0], static_cast<std::uint8_t>(o.literals));
      EXPECT_EQ(packed[1], static_cast<std::uint8_t>(o.dictionary));
      Bytes out;
      ASSERT_EQ(dcl::explode_memory(packed, out), 0u);
      ASSERT_EQ(out, in.data);
    }
  }
}

// The end code alone (4 bytes) would be refused by the library's first-read
// check; one zero byte after it makes every decoder accept it.
TEST(Implode, EmptyInputIsEndCodeAndOnePadByte) {
  EXPECT_EQ(dcl::implode({}), (Bytes{0x00, 0x06, 0x01, 0xFF, 0x00}));
  EXPECT_EQ(dcl::implode({}, {dcl::LiteralCoding::kAscii, dcl::DictionarySize::k1024}),
            (Bytes{0x01, 0x04, 0x01, 0xFF, 0x00}));
}

// The match finder must find what is there: runs shrink to almost nothing,
// text to well under half, and incompressible data costs exactly 9 bits a
// byte in binary coding.
TEST(Implode, PacksAsTheDataAllows) {
  EXPECT_LT(dcl::implode(Bytes(100000, 0)).size(), 700u);
  EXPECT_LT(dcl::implode(text(30000)).size(), 30000u * 30 / 100);
  EXPECT_LE(dcl::implode(noise(3000)).size(), (2 + 3000 * 9 / 8 + 3));
  // Copies from 4095 back, the farthest this encoder goes with dictionary
  // 4096, are found: noise repeating with that period packs to about one
  // period.
  Bytes p = repeat(noise(4095), 40000);
  EXPECT_LT(dcl::implode(p).size(), 4095u * 9 / 8 + 1000);
}


// What the encoder writes is part of what it promises: the same input and
// options give the same bytes as they always have.  Digests recorded from
// the encoder before it packed from a stream, on inputs chosen around its
// parse blocks (65,536 positions) and the longest copy (516): text that
// ends just before, on and after a block edge, runs and long repeats whose
// copies cross block edges, and a few megabytes of everything.
std::uint64_t fnv1a(const Bytes& b) {
  std::uint64_t h = 14695981039346656037u;
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211u;
  return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs of random bytes with random lengths up to 700.
Bytes runs(std::size_t size) {
  Bytes out;
  std::uint32_t x = 5;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out.insert(out.end(), 1 + (x >> 8) % 700, static_cast<std::uint8_t>(x >> 24));
  }
  out.resize(size);
  return out;
}

Bytes everything(std::size_t size) {
  Bytes out;
  for (std::size_t k = 0; out.size() < size; ++k) {
    Bytes part = k % 4 == 0 ? text(90001 + k * 777)
                 : k % 4 == 1 ? noise(30011 + k * 13)
                 : k % 4 == 2 ? runs(50021 + k * 101)
                              : repeat(noise(4095 - k % 7), 70003 + k);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

struct Recorded {
  const char* name;
  Bytes data;
  dcl::ImplodeOptions options;
  std::size_t size;
  std::uint64_t digest;
};

constexpr dcl::ImplodeOptions kB4{dcl::LiteralCoding::kBinary, dcl::DictionarySize::k4096};
constexpr dcl::ImplodeOptions kB1{dcl::LiteralCoding::kBinary, dcl::DictionarySize::k1024};
constexpr dcl::ImplodeOptions kA4{dcl::LiteralCoding::kAscii, dcl::DictionarySize::k4096};
constexpr dcl::ImplodeOptions kA2{dcl::LiteralCoding::kAscii, dcl::DictionarySize::k2048};

std::vector<Recorded> recorded() {
  return {
      {"three", {1, 2, 3}, kB4, 8, 0x30817a7d50b05ac4u},
      {"text_65535", text(65535), kA4, 12444, 0xd5122681885f6d12u},
      {"text_65536", text(65536), kA4, 12444, 0xa840279271133532u},
      {"text_65537", text(65537), kA4, 12445, 0xc1c90bd6068fa699u},
      {"text_66051", text(65536 + 515), kA4, 12541, 0x00b05f1495599060u},
      {"text_66052", text(65536 + 516), kA2, 13024, 0xdefd68961aed17a7u},
      {"text_66053", text(65536 + 517), kB4, 12633, 0x283b757a7c14cb07u},
      {"text_131071", text(131071), kA4, 24595, 0x7d0071455e044b16u},
      {"zeros_200000", Bytes(200000, 0), kB4, 1174, 0x9c3179495b5e6e7cu},
      {"zeros_200000_1024", Bytes(200000, 0), kB1, 1076, 0xf190012a85a4ad0au},
      {"zeros_then_noise", concat({Bytes(65536 + 300, 0), noise(1000)}), kB4, 1513, 0x0bcac8847d8d1d31u},
      {"period_4095", repeat(noise(4095), 300000), kB4, 6759, 0x56a4e12cf0b51db1u},
      {"period_1023", repeat(noise(1023), 150000), kB1, 2168, 0xbbf54a76c2b2ada7u},
      {"runs", runs(250000), kB4, 3342, 0xf419259d749a6cb1u},
      {"everything_b4", everything(3000000), kB4, 714809, 0x6900116119e51540u},
      {"everything_a2", everything(1500000), kA2, 995032, 0x3619b27375fd4b5au},
  };
}

TEST(Implode, WritesTheBytesItAlwaysHas) {
  for (const Recorded& r : recorded()) {
    Bytes packed = dcl::implode(r.data, r.options);
    EXPECT_EQ(packed.size(), r.size) << r.name;
    EXPECT_EQ(fnv1a(packed), r.digest) << r.name;
  }
}


// The streaming packer writes those same bytes however its reads are cut:
// a byte at a time, odd sizes, more than a block, and sizes that change
// from read to read.
struct Pieces {
  Pieces(const Bytes& data, std::size_t size) : in(&data), piece(size) {}
  const Bytes* in;
  std::size_t pos = 0;
  std::size_t piece;  // 0: sizes that vary from read to read
  std::uint32_t x = 1;
  Bytes out;
};

std::size_t read_piece(std::uint8_t* buffer, std::size_t size, void* context) {
  auto& p = *static_cast<Pieces*>(context);
  std::size_t want = p.piece;
  if (want == 0) {
    p.x = p.x * 1103515245u + 12345u;
    want = 1 + (p.x >> 8) % 90000;
  }
  std::size_t n = std::min({size, want, p.in->size() - p.pos});
  if (n > 0) std::memcpy(buffer, p.in->data() + p.pos, n);
  p.pos += n;
  return n;
}

bool write_piece(const std::uint8_t* data, std::size_t size, void* context) {
  auto& out = static_cast<Pieces*>(context)->out;
  out.insert(out.end(), data, data + size);
  return true;
}

TEST(ImplodeStream, WritesTheSameBytesHoweverTheInputComes) {
  for (const Recorded& r : recorded()) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4097}, std::size_t{70001},
                              std::size_t{1} << 24, std::size_t{0}}) {
      // The large inputs only in varying pieces: the small ones say the rest.
      if (piece != 0 && r.data.size() > 300000) continue;
      Pieces p(r.data, piece);
      ASSERT_TRUE(dcl::implode(read_piece, write_piece, &p, r.options));
      EXPECT_EQ(p.out.size(), r.size) << r.name << " in pieces of " << piece;
      EXPECT_EQ(fnv1a(p.out), r.digest) << r.name << " in pieces of " << piece;
    }
  }
  Bytes none;
  Pieces p(none, 1);
  ASSERT_TRUE(dcl::implode(read_piece, write_piece, &p));
  EXPECT_EQ(p.out, dcl::implode(none));
}

// A write that is refused stops the packing: false, and no more writes.
TEST(ImplodeStream, StopsAtARefusedWrite) {
  struct Refusing {
    Bytes in;
    std::size_t pos = 0;
    int writes = 0;
  } io{text(500000)};
  auto read = [](std::uint8_t* buffer, std::size_t size, void* context) {
    auto& r = *static_cast<Refusing*>(context);
    std::size_t n = std::min(size, r.in.size() - r.pos);
    std::memcpy(buffer, r.in.data() + r.pos, n);
    r.pos += n;
    return n;
  };
  auto refuse_second = [](const std::uint8_t*, std::size_t, void* context) {
    return ++static_cast<Refusing*>(context)->writes < 2;
  };
  EXPECT_FALSE(dcl::implode(read, refuse_second, &io));
  EXPECT_EQ(io.writes, 2);
}

}  // namespace
