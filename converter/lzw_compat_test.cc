// The old-style LZW decoder, and the converter reading strips written in
// that stream. Streams are built here: a list of codes packed low bit first
// at the widths the format gives, and a small greedy LZW encoder on top.
// (The packing rule was checked once against libtiff, which reads files
// made with it; the shared corpus file is checked end to end.)
#include "converter/lzw_compat.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "converter/qeflzw.h"
#include "converter/tiff_fixture.h"

namespace {

constexpr int kClear = 256, kEnd = 257;

// Packs `codes` low bit first, each at the width that holds the decoder's
// next free entry at that point (one entry per code, except the first code
// after a clear and the clear and end codes themselves).
Bytes pack(const std::vector<int>& codes) {
  Bytes out;
  uint64_t acc = 0;
  int n = 0, free_code = 258;
  bool first = true;
  for (int c : codes) {
    int w = free_code < 512 ? 9 : free_code < 1024 ? 10 : free_code < 2048 ? 11 : 12;
    acc |= uint64_t(c) << n;
    for (n += w; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
    if (c == kClear) {
      free_code = 258;
      first = true;
    } else if (c != kEnd) {
      if (!first) free_code++;
      first = false;
    }
  }
  if (n > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// Greedy LZW of `data` (at least 1 byte): a clear code, the codes, the end
// code. The table is cleared when it holds 4,096 entries.
std::vector<int> lzw_codes(const Bytes& data) {
  std::vector<int> codes{kClear};
  std::map<std::pair<int, int>, int> dict;
  int free_code = 258, prefix = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    auto key = std::make_pair(prefix, int{data[i]});
    auto hit = dict.find(key);
    if (hit != dict.end()) {
      prefix = hit->second;
      continue;
    }
    codes.push_back(prefix);
    dict[key] = free_code++;
    prefix = data[i];
    if (free_code == 4096) {
      codes.push_back(kClear);
      dict.clear();
      free_code = 258;
    }
  }
  codes.push_back(prefix);
  codes.push_back(kEnd);
  return codes;
}

Bytes compat_stream(const Bytes& data) { return pack(lzw_codes(data)); }

// Decodes into exactly sized copies, so the sanitizers see any stray byte.
int64_t decode(const Bytes& in, Bytes* out, uint32_t capacity) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
  std::copy(in.begin(), in.end(), src.get());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + 1]);
  int64_t r = lzw_decode_compat(src.get(), dst.get(), static_cast<uint32_t>(in.size()), capacity);
  if (out) out->assign(dst.get(), dst.get() + (r > 0 ? r : 0));
  return r;
}

// Photo-like rows: a slow ramp with a little noise, so strings grow long
// and the table fills and clears several times.
Bytes photo(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    b[i] = static_cast<uint8_t>(i / 7 + ((seed >> 16) % 3));
  }
  return b;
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

// The converter: each strip is decoded by the stream it opens with.
TEST(LzwCompat, ConverterReadsOldStyleStrips) {
  const uint32_t width = 40, length = 12, rows = 4;  // RGB, three strips
  Bytes pixels = photo(width * 3 * length, 9);
  auto strip = [&](uint32_t i) {
    return Bytes(pixels.begin() + i * rows * width * 3, pixels.begin() + (i + 1) * rows * width * 3);
  };
  // The middle strip in the standard stream, as the converter writes it.
  Bytes middle = strip(1), standard(lzw_encode_bound(static_cast<uint32_t>(middle.size())));
  int64_t n = lzw_encode_block(middle.data(), standard.data(), static_cast<uint32_t>(standard.size()),
                               static_cast<uint32_t>(middle.size()));
  ASSERT_GT(n, 0);
  standard.resize(static_cast<size_t>(n));
  auto tiff = [&](Bytes first) {
    TiffBuilder b;
    b.shorts(256, {width}).shorts(257, {length}).shorts(258, {8, 8, 8}).shorts(259, {5})
        .shorts(262, {2}).shorts(277, {3}).shorts(278, {rows})
        .strips({std::move(first), standard, compat_stream(strip(2))});
    return b.build();
  };
  Bytes file = tiff(compat_stream(strip(0)));

  auto run = [&](ConvertMode mode, Bytes* out) {
    int fin = memory_file(file), fout = memory_file({});
    ConvertResult r = qeflzw_convert(fin, fout, mode);
    if (out) *out = file_bytes(fout);
    close(fin);
    close(fout);
    return r;
  };
  Bytes out;
  ASSERT_EQ(run(ConvertMode::kToOther, &out), ConvertResult::kDone);
  ParsedTiff t = parse_tiff(out);
  EXPECT_EQ(t.number(259), 1u);
  ASSERT_EQ(t.tags.at(273).count, 1u);
  EXPECT_EQ(Bytes(out.begin() + t.number(273), out.begin() + t.number(273) + t.number(279)), pixels);
  // Still LZW: compressing it again is refused as for any LZW input.
  EXPECT_EQ(run(ConvertMode::kCompressOnly, nullptr), ConvertResult::kAlreadyCompressed);
  // An old-style strip cut short is damaged input.
  Bytes cut = compat_stream(strip(0));
  cut.resize(cut.size() / 2);
  file = tiff(cut);
  EXPECT_EQ(run(ConvertMode::kDecompressOnly, nullptr), ConvertResult::kDamaged);
}

}  // namespace
