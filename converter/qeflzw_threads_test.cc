// The conversion on several threads: the output is the one-thread output
// byte for byte, in both directions and for strips and tiles of every
// size, a run that fails ends as the one-thread run does, with the same
// bytes written, and no worker is left when a run returns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "converter/lzw/lzw.h"
#include "converter/qeflzw.h"
#include "converter/tiff/tiff_test_support.h"

namespace {

const unsigned kThreadCounts[] = {1, 2, 16};

struct Output {
  ConvertResult result;
  Bytes file;  // as the conversion left it, before the program would empty it
};

// The threads this process has now. ThreadSanitizer starts a thread of its
// own with the first one the program starts: one is started first, so that
// it is there before a run is counted.
size_t threads_running() {
  static const bool warmed_up = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed_up;
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

Output convert(const Bytes& in, unsigned threads, ConvertMode mode = ConvertMode::kToOther) {
  setenv("QEFLZW_THREADS", std::to_string(threads).c_str(), 1);
  int fin = memory_file(in), fout = memory_file({});
  size_t before = threads_running();
  Output o{qeflzw_convert(fin, fout, mode), file_bytes(fout)};
  // A thread just joined may be listed a moment longer, while the system
  // takes it down.
  size_t after = threads_running();
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = threads_running();
  }
  EXPECT_EQ(after, before) << "no worker outlives the run";
  unsetenv("QEFLZW_THREADS");
  close(fin);
  close(fout);
  return o;
}

// Grey rows with some structure, so that strips neither vanish nor explode.
Bytes rows_of(uint32_t width, uint32_t rows, uint32_t seed) {
  Bytes b(uint64_t{width} * rows);
  uint32_t x = seed;
  for (size_t i = 0; i < b.size(); ++i) {
    x = x * 1664525 + 1013904223;
    b[i] = static_cast<uint8_t>(i % width / 5 + (x >> 28));
  }
  return b;
}

Bytes lzw(Bytes data) {
  Bytes stream(lzw_encode_bound(static_cast<uint32_t>(data.size())));
  int64_t n = lzw_encode_block(data.data(), stream.data(), static_cast<uint32_t>(stream.size()),
                               static_cast<uint32_t>(data.size()));
  EXPECT_GT(n, 0);
  stream.resize(static_cast<size_t>(n));
  return stream;
}

// An 8-bit grey image of `rows_per_strip` strips, uncompressed or LZW,
// with a SubIFDs entry of `sub_ifds` values (0) when asked.
Bytes grey_image(uint32_t width, uint32_t length, uint32_t rows_per_strip, bool packed,
                 uint32_t seed = 1, uint32_t sub_ifds = 0) {
  Bytes pixels = rows_of(width, length, seed);
  std::vector<Bytes> strips;
  for (uint32_t r = 0; r < length; r += rows_per_strip) {
    auto from = pixels.begin() + static_cast<ptrdiff_t>(uint64_t{r} * width);
    Bytes strip(from, from + static_cast<ptrdiff_t>(uint64_t{std::min(rows_per_strip, length - r)} * width));
    strips.push_back(packed ? lzw(strip) : strip);
  }
  TiffBuilder b;
  b.longs(256, {width}).longs(257, {length}).shorts(258, {8}).shorts(259, {packed ? 5u : 1u})
      .shorts(262, {1}).longs(278, {rows_per_strip}).strips(strips);
  if (sub_ifds > 0) b.raw(330, 13, sub_ifds, Bytes(4 * sub_ifds, 0));  // pointed by the caller
  return b.build();
}

// An 8-bit grey image of tw x tl tiles (edge tiles padded), uncompressed or
// LZW. The tiles' bytes ride in a private tag's values, whose place the
// tile offsets then name.
Bytes tiled_image(uint32_t width, uint32_t length, uint32_t tw, uint32_t tl, bool packed) {
  Bytes pixels = rows_of(width, length, 3);
  Bytes blob;
  std::vector<uint32_t> offsets, counts;
  for (uint32_t ty = 0; ty < length; ty += tl) {
    for (uint32_t tx = 0; tx < width; tx += tw) {
      Bytes tile(uint64_t{tw} * tl, 0);
      for (uint32_t y = 0; y < tl && ty + y < length; ++y)
        for (uint32_t x = 0; x < tw && tx + x < width; ++x)
          tile[uint64_t{y} * tw + x] = pixels[uint64_t{ty + y} * width + tx + x];
      if (packed) tile = lzw(tile);
      offsets.push_back(static_cast<uint32_t>(blob.size()));
      counts.push_back(static_cast<uint32_t>(tile.size()));
      blob.insert(blob.end(), tile.begin(), tile.end());
    }
  }
  TiffBuilder b;
  b.longs(256, {width}).longs(257, {length}).shorts(258, {8}).shorts(259, {packed ? 5u : 1u})
      .shorts(262, {1}).longs(322, {tw}).longs(323, {tl}).longs(324, offsets).longs(325, counts)
      .raw(65000, 7, static_cast<uint32_t>(blob.size()), blob);
  Bytes file = b.build();
  ParsedTiff t = parse_tiff(file);
  uint32_t base = t.tags.at(65000).field, table = t.tags.at(324).field;
  for (size_t i = 0; i < offsets.size(); ++i) {
    uint32_t v = base + offsets[i];
    for (int j = 0; j < 4; ++j) file[table + 4 * i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return file;
}

TEST(QeflzwThreads, TheOutputIsTheOneThreadOutputByteForByte) {
  struct Case {
    const char* why;
    uint32_t width, length, rows_per_strip;
  } cases[] = {
      {"one-row strips", 3000, 400, 1},
      {"strips of a few rows", 1000, 333, 7},
      {"strips over 1 MB", 1200, 2000, 900},
      {"one strip", 500, 60, 60},
      {"rows longer than an output strip", 20000, 30, 2},
  };
  struct Tiles {
    const char* why;
    uint32_t width, length, tw, tl;
  } tiles[] = {
      {"small tiles with edge tiles", 700, 450, 16, 16},
      {"wide tiles", 3000, 300, 256, 32},
      {"tiles of 1 MB", 2100, 1100, 1024, 1024},
  };
  std::vector<std::pair<std::string, std::vector<Bytes>>> inputs;
  // A pyramid: two reduced images in SubIFDs, each converted in turn.
  for (bool packed : {false, true}) {
    Bytes file = grey_image(1200, 2000, 900, packed, 1, /*sub_ifds=*/2);
    Bytes half = rows_of(600, 1000, 2), quarter = rows_of(300, 500, 3);
    uint32_t a = append_image(file, 600, 1000, packed ? 5 : 1, packed ? lzw(half) : half);
    uint32_t b = append_image(file, 300, 500, packed ? 5 : 1, packed ? lzw(quarter) : quarter);
    set_sub_ifds(file, parse_tiff(file).get(file, 4, 4), {a, b});
    inputs.push_back({packed ? "an LZW pyramid" : "a pyramid", {file}});
  }
  for (const Case& c : cases)
    inputs.push_back({c.why, {grey_image(c.width, c.length, c.rows_per_strip, false),
                              grey_image(c.width, c.length, c.rows_per_strip, true)}});
  for (const Tiles& t : tiles)
    inputs.push_back({t.why, {tiled_image(t.width, t.length, t.tw, t.tl, false),
                              tiled_image(t.width, t.length, t.tw, t.tl, true)}});
  for (const auto& [why, files] : inputs) {
    SCOPED_TRACE(why);
    for (const Bytes& in : files) {
      Output one = convert(in, 1);
      ASSERT_EQ(one.result, ConvertResult::kDone);
      for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        Output many = convert(in, threads);
        EXPECT_EQ(many.result, ConvertResult::kDone);
        EXPECT_TRUE(many.file == one.file);
      }
    }
  }
}

TEST(QeflzwThreads, AFailingStripEndsTheRunAsWithOneThread) {
  // 40 strips of 120 KB, so that the write buffer has gone to the file
  // twice before the bad strip.
  const uint32_t width = 3000, rps = 40, strips = 40;
  Bytes good = grey_image(width, rps * strips, rps, true);
  struct Case {
    const char* why;
    uint32_t strip;
    ConvertResult result;
  } cases[] = {
      {"not LZW", 20, ConvertResult::kDamaged},
      {"the first strip", 0, ConvertResult::kDamaged},
      {"the last strip", strips - 1, ConvertResult::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The builder puts the strips right after the header: find the bad
    // one's stream through a parse and spoil it past its clear code.
    Bytes in = good;
    ParsedTiff t = parse_tiff(in);
    uint32_t at = t.number(273, c.strip), n = t.number(279, c.strip);
    for (uint32_t i = at + 2; i < at + n; ++i) in[i] = 0xFF;
    Output one = convert(in, 1);
    EXPECT_EQ(one.result, c.result);
    for (unsigned threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      Output many = convert(in, threads);
      EXPECT_EQ(many.result, one.result);
      EXPECT_TRUE(many.file == one.file) << "the same bytes written, none past the failure";
    }
  }
}

TEST(QeflzwThreads, RunningOutOfMemoryIsNoMemoryOnAnyThread) {
  // Budgets from none to enough: each run either succeeds with the
  // one-thread bytes or runs out of memory, wherever that happens (with
  // threads, the strips in flight and each worker's codec table need more
  // than one thread does).
  Bytes in = grey_image(3000, 600, 1, true);
  Output one = convert(in, 1);
  ASSERT_EQ(one.result, ConvertResult::kDone);
  for (int64_t budget : {0, 100, 2100, 20000, 70000, 150000}) {
    SCOPED_TRACE(budget);
    for (unsigned threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      far_mem_set_budget(budget);
      Output o = convert(in, threads);
      far_mem_set_budget(-1);
      if (o.result == ConvertResult::kDone) {
        EXPECT_TRUE(o.file == one.file);
      } else {
        EXPECT_EQ(o.result, ConvertResult::kNoMemory);
      }
      if (budget <= 2100) {
        EXPECT_EQ(o.result, ConvertResult::kNoMemory) << "not even one strip's room";
      }
    }
  }
}

}  // namespace
