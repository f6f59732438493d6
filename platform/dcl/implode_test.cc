#include <gtest/gtest.h>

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

}  // namespace
