#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dcl/codes.h"
#include "platform/dcl/dcl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Streams small enough to follow bit by bit, one row per behaviour: each
// decodes to `unpacked` (for an error: what came out before it).
struct Example {
  const char* name;
  Bytes packed;
  unsigned result;
  std::string unpacked;
};

const Example kExamples[] = {
    // Literals, then a copy of 11 from distance 2 (1 extra length bit).
    {"overlapping copy", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, 0, "AIAIAIAIAIAIA"},
    // Length 2 takes 2 low distance bits whatever the dictionary byte says.
    {"length 2", {0x00, 0x06, 0xC2, 0x88, 0xED, 0x05, 0xFC, 0x03}, 0, "abab"},
    // The same copy with 4 and with 6 low bits; the second stream ends on
    // the last bit of the end code, with no padding byte.
    {"dictionary 1024", {0x00, 0x04, 0xC2, 0x88, 0x19, 0x43, 0xA6, 0xEC, 0x53, 0xC0, 0x3F}, 0, "abcdeabc"},
    {"end code on last bit", {0x00, 0x06, 0xC2, 0x88, 0x19, 0x43, 0xA6, 0xEC, 0x13, 0x01, 0xFF}, 0, "abcdeabc"},
    {"distance 1", {0x00, 0x05, 0x82, 0x12, 0x83, 0x80, 0x7F}, 0, "AAAAAAAAAAA"},
    {"coded literals", {0x01, 0x04, 0xB6, 0x9F, 0x23, 0xE0, 0x1F}, 0, "e e e "},
    // Bytes after the end code are not looked at.
    {"trailing bytes", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F, 0xAA, 0x55}, 0, "AIAIAIAIAIAIA"},
    {"empty with a pad byte", {0x00, 0x06, 0x01, 0xFF, 0x00}, 0, ""},

    // The library's checks, in its order.
    {"nothing", {}, 3, ""},
    {"end code alone is too short", {0x00, 0x06, 0x01, 0xFF}, 3, ""},
    {"4 bytes with bad header", {0x07, 0x09, 0x01, 0xFF}, 3, ""},
    {"dictionary 3", {0x00, 0x03, 0x01, 0xFF, 0x00}, 1, ""},
    {"dictionary 7", {0x00, 0x07, 0x01, 0xFF, 0x00}, 1, ""},
    {"dictionary before literal byte", {0x02, 0x07, 0x01, 0xFF, 0x00}, 1, ""},
    {"literal byte 2", {0x02, 0x06, 0x01, 0xFF, 0x00}, 2, ""},
    {"literal byte FF", {0xFF, 0x04, 0x01, 0xFF, 0x00}, 2, ""},

    // Running out before the end code is complete; the end code's last
    // bit missing is enough.
    {"cut in the end code", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80}, 4, "AIAIAIAIAIAIA"},
    {"cut in a copy", {0x00, 0x04, 0x82, 0x24, 0x25}, 4, "AI"},
    // 'a', then a length-2 copy from distance 2 with 1 byte out.
    {"copy before the start", {0x00, 0x06, 0xC2, 0xF6, 0x02, 0xFE, 0x01}, 4, "a"},
};

class ExplodeExample : public testing::TestWithParam<Example> {};

TEST_P(ExplodeExample, GivesResultAndOutput) {
  const Example& e = GetParam();
  Bytes out;
  EXPECT_EQ(dcl::explode_memory(e.packed, out), e.result);
  EXPECT_EQ(text_of(out), e.unpacked);
}

INSTANTIATE_TEST_SUITE_P(Streams, ExplodeExample, testing::ValuesIn(kExamples),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Some input with copies at every distance, longer than several blocks.
Bytes sample(std::size_t size) {
  Bytes data(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    unsigned r = x >> 16;
    data[i] = (i > 4096 && r % 4 != 0) ? data[i - 1 - r % 4096] : static_cast<std::uint8_t>(r);
  }
  return data;
}

// Records how explode uses its callbacks.
struct Recorder {
  Bytes packed;
  std::size_t pos = 0;
  unsigned chunk = 2048;
  std::vector<unsigned> asked, written;
  Bytes out;
};

unsigned recorded_read(char* buffer, unsigned* size, void* context) {
  auto& r = *static_cast<Recorder*>(context);
  r.asked.push_back(*size);
  std::size_t n = std::min<std::size_t>({*size, r.chunk, r.packed.size() - r.pos});
  std::memcpy(buffer, r.packed.data() + r.pos, n);
  r.pos += n;
  return static_cast<unsigned>(n);
}

unsigned recorded_write(char* buffer, unsigned* size, void* context) {
  auto& r = *static_cast<Recorder*>(context);
  r.written.push_back(*size);
  r.out.insert(r.out.end(), buffer, buffer + *size);
  return *size;
}

// Explodes `packed` through the recording callbacks.
unsigned explode_recorded(Recorder& r, Bytes packed) {
  r.packed = std::move(packed);
  alignas(16) char work[dcl::kExplodeWorkSize];
  return dcl::explode(recorded_read, recorded_write, work, &r);
}

TEST(Explode, Reads2048AndWritesBlocksOf4096) {
  Bytes data = sample(50000);
  Recorder r;
  ASSERT_EQ(explode_recorded(r, dcl::implode(data)), 0u);
  EXPECT_EQ(r.out, data);
  for (unsigned a : r.asked) EXPECT_EQ(a, 2048u);
  ASSERT_EQ(r.written.size(), 50000 / 4096 + 1);
  for (std::size_t i = 0; i + 1 < r.written.size(); ++i) EXPECT_EQ(r.written[i], 4096u);
  EXPECT_EQ(r.written.back(), 50000u % 4096);
}

TEST(Explode, NoEmptyLastBlockAndNoWriteForEmptyOutput) {
  Recorder r;
  ASSERT_EQ(explode_recorded(r, dcl::implode(sample(8192))), 0u);
  EXPECT_EQ(r.written, (std::vector<unsigned>{4096, 4096}));

  Recorder empty;
  ASSERT_EQ(explode_recorded(empty, {0x00, 0x06, 0x01, 0xFF, 0x00}), 0u);
  EXPECT_TRUE(empty.written.empty());
}

// A read may give fewer bytes than asked; only the first one must give
// more than 4.
TEST(Explode, TakesShortReads) {
  Bytes data = sample(20000);
  Bytes packed = dcl::implode(data, {dcl::LiteralCoding::kAscii, dcl::DictionarySize::k2048});
  for (unsigned chunk : {5u, 7u, 1000u}) {
    Bytes out;
    EXPECT_EQ(dcl::explode_memory(packed, out, chunk), 0u) << chunk;
    EXPECT_EQ(out, data) << chunk;
  }
  Bytes out;
  EXPECT_EQ(dcl::explode_memory(packed, out, 4), 3u);
}

// The state is all in the work buffer, which need not be aligned and may
// hold anything, including the end of an earlier file.
TEST(Explode, ReusedUnalignedWorkBufferLeaksNothing) {
  static char work[dcl::kExplodeWorkSize + 1];
  std::memset(work, 0xA5, sizeof work);
  Bytes data = sample(10000);
  Recorder first;
  first.packed = dcl::implode(data);
  ASSERT_EQ(dcl::explode(recorded_read, recorded_write, work + 1, &first), 0u);
  EXPECT_EQ(first.out, data);

  Recorder second;
  second.packed = {0x00, 0x06, 0xC2, 0xF6, 0x02, 0xFE, 0x01};  // copy before the start
  EXPECT_EQ(dcl::explode(recorded_read, recorded_write, work + 1, &second), 4u);
  EXPECT_EQ(text_of(second.out), "a");
}

// Cut anywhere, a stream gives 4 and a prefix of its original.
TEST(Explode, CutStreamGivesCorruptAndAPrefix) {
  Bytes data = sample(12000);
  for (auto coding : {dcl::LiteralCoding::kBinary, dcl::LiteralCoding::kAscii}) {
    Bytes packed = dcl::implode(data, {coding, dcl::DictionarySize::k4096});
    for (std::size_t cut = 5; cut < packed.size(); cut += 97) {
      Bytes part(packed.begin(), packed.begin() + cut), out;
      ASSERT_EQ(dcl::explode_memory(part, out), 4u) << cut;
      ASSERT_LE(out.size(), data.size());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << cut;
    }
  }
}

// Writes a stream token by token, to make what no known encoder makes.
struct StreamWriter {
  Bytes bytes{0x00, 0x06};  // binary literals, dictionary 4096
  std::uint32_t bits = 0;
  unsigned count = 0;

  void put(unsigned value, unsigned n) {
    bits |= value << count;
    for (count += n; count >= 8; count -= 8, bits >>= 8) bytes.push_back(std::uint8_t(bits));
  }
  void literal(std::uint8_t byte) { put(unsigned(byte) << 1, 9); }
  void copy(unsigned length, unsigned distance) {
    unsigned cls = 0;
    while (cls + 1 < 16 && dcl::codes::kLengthBase[cls + 1] <= length) ++cls;
    put(1 | unsigned(dcl::codes::kLengthCode[cls]) << 1, 1 + dcl::codes::kLengthBits[cls]);
    put(length - dcl::codes::kLengthBase[cls], dcl::codes::kLengthExtra[cls]);
    if (length == dcl::codes::kEndLength) return;
    unsigned k = length == 2 ? 2 : 6;
    unsigned high = (distance - 1) >> k;
    put(dcl::codes::kDistanceCode[high], dcl::codes::kDistanceBits[high]);
    put((distance - 1) & ((1u << k) - 1), k);
  }
  Bytes finish() {
    copy(dcl::codes::kEndLength, 0);
    if (count) bytes.push_back(std::uint8_t(bits));
    return bytes;
  }
};

// Lengths 517 and 518 and the distance 4096 are legal though encoders do
// not use them; the longest copy lands where a block is one byte short of
// full, so it runs furthest past the block.
TEST(Explode, LongestCopiesAndFarthestDistance) {
  StreamWriter w;
  const std::string pattern = "DOSpacks";
  for (char ch : pattern) w.literal(std::uint8_t(ch));
  w.copy(517, 8);
  std::size_t size = 8 + 517;
  while (size % 4096 != 4095) {
    w.copy(518, 8);
    size += 518;
  }
  w.copy(518, 4096);
  size += 518;
  Recorder r;
  ASSERT_EQ(explode_recorded(r, w.finish()), 0u);
  ASSERT_EQ(r.out.size(), size);
  for (std::size_t i = 0; i < size; ++i)
    ASSERT_EQ(r.out[i], std::uint8_t(pattern[i % 8])) << i;
  for (std::size_t i = 0; i + 1 < r.written.size(); ++i) EXPECT_EQ(r.written[i], 4096u);
}

// The library's interface: callbacks without a context pointer.
Bytes g_packed;
std::size_t g_pos;
Bytes g_out;

unsigned plain_read(char* buffer, unsigned* size) {
  std::size_t n = std::min<std::size_t>(*size, g_packed.size() - g_pos);
  std::memcpy(buffer, g_packed.data() + g_pos, n);
  g_pos += n;
  return static_cast<unsigned>(n);
}

unsigned plain_write(char* buffer, unsigned* size) {
  g_out.insert(g_out.end(), buffer, buffer + *size);
  return *size;
}

TEST(Explode, LibraryInterface) {
  Bytes data = sample(9000);
  g_packed = dcl::implode(data);
  g_pos = 0;
  g_out.clear();
  std::vector<char> work(dcl::kExplodeWorkSize);
  EXPECT_EQ(dcl::explode(plain_read, plain_write, work.data()), 0u);
  EXPECT_EQ(g_out, data);
}

}  // namespace
