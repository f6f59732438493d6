// The old-style LZW decoder on streams built by lzw_compat_test_support.h.
// (The converter reading such strips is tested in qeflzw_test.cc; the
// shared corpus file is checked end to end.)
#include "converter/lzw/lzw_compat.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "converter/lzw/lzw_compat_test_support.h"

namespace {

using namespace lzw_compat_testing;

// Decodes into exactly sized copies, so the sanitizers see any stray byte.
int64_t decode(const Bytes& in, Bytes* out, uint32_t capacity) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
  std::copy(in.begin(), in.end(), src.get());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + 1]);
  int64_t r = lzw_decode_compat(src.get(), dst.get(), static_cast<uint32_t>(in.size()), capacity);
  if (out) out->assign(dst.get(), dst.get() + (r > 0 ? r : 0));
  return r;
}

TEST(LzwCompat, RecognisedByItsLeadingClearCode) {
  struct Case {
    Bytes head;
    bool compat;
    const char* why;
  } cases[] = {
      {{0x00, 0x01}, true, "clear code 256 read low bit first"},
      {{0x00, 0x03, 0x7F}, true, "any odd second byte"},
      {{0x80, 0x00}, false, "the standard stream's clear code"},
      {{0x00, 0x00}, false, "bit 0 of byte 1 clear"},
      {{0x00}, false, "one byte"},
      {{}, false, "empty"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lzw_is_compat_stream(c.head.data(), static_cast<uint32_t>(c.head.size())), c.compat)
        << c.why;
  Bytes s = compat_stream({1, 2, 3});
  EXPECT_TRUE(lzw_is_compat_stream(s.data(), static_cast<uint32_t>(s.size())));
}

TEST(LzwCompat, DecodesAcrossEveryWidthAndTableClear) {
  // 300 KB: the width grows to 12 bits and the table clears many times.
  for (const Bytes& data : {photo(300000, 1), Bytes(70000, 0x5A), photo(513, 2)}) {
    Bytes out;
    ASSERT_EQ(decode(compat_stream(data), &out, static_cast<uint32_t>(data.size())),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(out, data);
  }
}

TEST(LzwCompat, EndsDamagesAndToleratesAsTheFormatSays) {
  std::vector<int> literals{kClear};
  for (int i = 0; i < 4862; ++i) literals.push_back(i & 0xFF);
  std::vector<int> too_many = literals;
  too_many.push_back(7);
  literals.push_back(kEnd);
  too_many.push_back(kEnd);
  struct Case {
    const char* why;
    std::vector<int> codes;
    uint32_t capacity;
    int64_t result;
  } cases[] = {
      {"literals", {kClear, 'A', 'B', 'C', kEnd}, 10, 3},
      {"the code being defined: previous string and its first byte", {kClear, 'A', 258, kEnd}, 10, 3},
      {"defined strings: AB, then BA", {kClear, 'A', 'B', 258, 259, kEnd}, 10, 6},
      {"consecutive clears", {kClear, kClear, 'A', kEnd}, 10, 1},
      {"end right after a clear", {kClear, kEnd}, 10, 0},
      {"stops when the output is full, mid-string", {kClear, 'A', 'B', 258, 259}, 5, 5},
      {"no leading clear", {'A', 'B', kEnd}, 10, kLzwDamaged},
      {"a string code right after a clear", {kClear, 'A', kClear, 258, kEnd}, 10, kLzwDamaged},
      {"a code above the next free one", {kClear, 'A', 259, kEnd}, 10, kLzwDamaged},
      {"runs out before the end code, output not full", {kClear, 'A', 'B'}, 10, kLzwDamaged},
      // Without a clear, entries past 4,095 are counted but never named: up
      // to 5,118 the stream is still whole, one code more and it is damaged.
      {"1,023 codes past the full table", literals, 5000, 4862},
      {"1,024 codes past the full table", too_many, 5000, kLzwDamaged},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(decode(pack(c.codes), &out, c.capacity), c.result) << c.why;
  }
  Bytes out;
  decode(pack({kClear, 'A', 'B', 258, 259, kEnd}), &out, 10);
  EXPECT_EQ(out, (Bytes{'A', 'B', 'A', 'B', 'B', 'A'}));
}

TEST(LzwCompat, TakesNoMemoryItCannotHave) {
  far_mem_set_budget(0);
  EXPECT_EQ(decode(compat_stream({1, 2}), nullptr, 2), kLzwNoMemory);
  far_mem_set_budget(-1);
}

}  // namespace
