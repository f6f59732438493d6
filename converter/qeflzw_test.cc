// The conversion driver, in-process with the codec: strips converted both
// ways, predictors undone, and every way a run can end.
#include "converter/qeflzw.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "converter/lzw/lzw.h"
#include "converter/lzw/lzw_compat_test_support.h"
#include "converter/predictor.h"
#include "converter/tiff/tiff_test_support.h"
#include "tests/support/skip.h"

namespace {

namespace fs = std::filesystem;

// What one conversion left behind: its result, and the bytes in the output file, which are read
// back whatever the result was.
struct Converted {
  ConvertResult result;
  Bytes file;
};

// Runs the driver on two in-memory files, so no path or argument handling takes part. The output
// is read back before its descriptor is closed. The default mode turns each LZW page into an
// uncompressed one and each uncompressed page into LZW, so calling it twice gives a round trip.
Converted convert(const Bytes& in, ConvertMode mode = ConvertMode::kToOther) {
  int fin = memory_file(in), fout = memory_file({});
  ConvertResult r = qeflzw_convert(fin, fout, mode);
  Converted c{r, file_bytes(fout)};
  close(fin);
  close(fout);
  return c;
}

// The stored bytes of every strip of a directory (the first when not
// given), one after another.
Bytes strip_data(const Bytes& file, uint32_t ifd = 0) {
  ParsedTiff t = parse_tiff(file, ifd);
  Bytes out;
  // Tag 273 holds the strip offsets and 279 the stored byte counts; entry i of both describes
  // strip i. The bytes are taken as stored, so for an LZW page this yields code streams, not
  // samples.
  for (uint32_t i = 0; i < t.tags.at(273).count; ++i) {
    uint32_t at = t.number(273, i), n = t.number(279, i);
    out.insert(out.end(), file.begin() + at, file.begin() + at + n);
  }
  return out;
}

// One LZW code stream of `data`, as the codec writes it.
Bytes lzw(const Bytes& data) {
  // The output buffer starts at the codec's bound for this input size and is cut to the real
  // length afterwards.
  Bytes in = data, out(lzw_encode_bound(static_cast<uint32_t>(data.size())));
  int64_t n = lzw_encode_block(in.data(), out.data(), static_cast<uint32_t>(out.size()),
                               static_cast<uint32_t>(in.size()));
  EXPECT_GT(n, 0);
  // A result of zero or less becomes an empty stream. Cast directly, a negative n would turn into
  // a huge size.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Repeatable test data: a ramp of period 251 whose low four bits are disturbed by a pseudo-random
// sequence. The same n and seed give the same bytes, so expected data can be compared exactly.
// With seed 1 the first step gives x = 1103527590, whose bits 16 to 19 are 6, so the first byte is
// 0 ^ 6 = 6.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    b[i] = static_cast<uint8_t>((i % 251) ^ ((x >> 16) & 0x0F));
  }
  return b;
}

// The shape of a test image. A planar value of 2 stores each sample in a plane of its own, 1 keeps
// a pixel's samples together; big selects Motorola byte order for the builder.
struct Image {
  const char* why;
  uint32_t width, length, bits, spp, planar, rows_per_strip;
  bool big;
};

// Cuts the pixels into strips and describes them in an uncompressed directory. The pixels must
// hold at least image_size(im) bytes, since the slices are taken without a check. The builder is
// returned unbuilt so that a test can still change the strips or chain the page to others.
TiffBuilder uncompressed(const Image& im, const Bytes& pixels) {
  // Rows are rounded up to whole bytes: 100 one-bit pixels take (100 + 7) / 8 = 13 bytes. In
  // separate planes a row holds one sample per pixel, otherwise all of them.
  uint64_t row = (uint64_t{im.width} * im.bits * (im.planar == 2 ? 1 : im.spp) + 7) / 8;
  uint32_t planes = im.planar == 2 ? im.spp : 1;
  uint64_t plane = row * im.length;
  std::vector<Bytes> strips;
  // Planes follow one another and a strip never crosses from one into the next. 70 rows in strips
  // of 16 give 16, 16, 16, 16 and 6 rows in each plane, so three planes make 15 strips.
  for (uint32_t p = 0; p < planes; ++p)
    for (uint32_t r = 0; r < im.length; r += im.rows_per_strip) {
      uint64_t from = p * plane + r * row, n = std::min<uint64_t>(im.rows_per_strip, im.length - r) * row;
      strips.emplace_back(pixels.begin() + from, pixels.begin() + from + n);
    }
  TiffBuilder b(im.big);
  // BitsPerSample has one entry per sample, and images of three or more samples are marked as RGB.
  b.longs(256, {im.width}).longs(257, {im.length}).shorts(258, std::vector<uint32_t>(im.spp, im.bits))
      .shorts(259, {1}).shorts(262, {im.spp >= 3 ? 2u : 1u}).shorts(277, {im.spp})
      .longs(278, {im.rows_per_strip}).shorts(284, {im.planar}).strips(strips);
  return b;
}

// Bytes of all rows and planes, with the same row rounding as the builder above; the two must
// agree or the strips would be cut in the wrong places. Three planes of 300 x 70 bytes make 63000.
uint64_t image_size(const Image& im) {
  uint64_t row = (uint64_t{im.width} * im.bits * (im.planar == 2 ? 1 : im.spp) + 7) / 8;
  return row * im.length * (im.planar == 2 ? im.spp : 1);
}

// Each image goes through two conversions. The LZW file is checked for its strip layout, the file
// made from it for one strip per plane holding exactly the original bytes. The input's own
// RowsPerStrip has no bearing on either layout.
TEST(QeflzwDriver, CompressingThenDecompressingGivesTheSamplesBack) {
  const Image images[] = {
      {"8-bit grey in one strip", 1000, 100, 8, 1, 1, 100, false},
      {"input strips that are not whole output strips", 1000, 95, 8, 1, 1, 10, false},
      {"RGB in separate planes", 300, 70, 8, 3, 2, 16, false},
      {"16-bit, Motorola order", 333, 61, 16, 1, 1, 7, true},
      {"1-bit rows that end inside a byte", 100, 90, 1, 1, 1, 90, false},
      {"rows longer than 8192 bytes", 3000, 9, 8, 3, 1, 4, false},
      {"a strip over 64 KB", 700, 200, 8, 1, 1, 200, false},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.why);
    Bytes pixels = pattern(image_size(im), im.width);
    Converted lzw_file = convert(uncompressed(im, pixels).build(), ConvertMode::kCompressOnly);
    ASSERT_EQ(lzw_file.result, ConvertResult::kDone);
    ParsedTiff t = parse_tiff(lzw_file.file);
    EXPECT_EQ(t.number(259), 5u);
    // Dividing out the length and the planes gives back the bytes of one row.
    uint64_t row = image_size(im) / im.length / (im.planar == 2 ? im.spp : 1);
    // An output strip takes as many whole rows as fit in 8192 bytes, and at least one: 1000-byte
    // rows give 8, while 9000-byte rows would give 0 and are raised to 1.
    uint64_t rps = std::max<uint64_t>(1, 8192 / row);
    EXPECT_EQ(t.number(278), rps);
    // Rounded up for a short last strip: 95 rows at 8 a strip make 12. Planes are counted
    // separately, so 70 rows at 27 a strip make 3 per plane and 9 for RGB.
    uint64_t per_plane = (im.length + rps - 1) / rps;
    EXPECT_EQ(t.tags.at(273).count, per_plane * (im.planar == 2 ? im.spp : 1));

    Converted back = convert(lzw_file.file, ConvertMode::kDecompressOnly);
    ASSERT_EQ(back.result, ConvertResult::kDone);
    ParsedTiff u = parse_tiff(back.file);
    EXPECT_EQ(u.number(259), 1u);
    // Decompressing joins the strips of a plane, so RowsPerStrip becomes the full image length.
    EXPECT_EQ(u.number(278), im.length);
    EXPECT_EQ(u.tags.at(273).count, im.planar == 2 ? im.spp : 1u);
    EXPECT_TRUE(strip_data(back.file) == pixels);
  }
}

// 8192 / 1000 gives 8 rows a strip, so 100 rows make 12 full strips and one of 4 rows.
TEST(QeflzwDriver, CompressingCutsOneStripOf1000By100Into13) {
  Image im{"", 1000, 100, 8, 1, 1, 100, false};
  Bytes pixels = pattern(100000, 1);
  // The single strip offset as a SHORT, or no StripByteCounts at all: the
  // output's tables are LONG, and an added StripByteCounts lists every strip.
  for (bool counts : {true, false}) {
    SCOPED_TRACE(counts ? "a SHORT offset" : "no byte counts");
    // Field type 3 is SHORT and 4 is LONG, so the first pass tests the narrow offset and the
    // second the absent counts.
    Converted c = convert(uncompressed(im, pixels).strips({pixels}, counts, counts ? 3 : 4).build());
    ASSERT_EQ(c.result, ConvertResult::kDone);
    ParsedTiff t = parse_tiff(c.file);
    for (uint16_t tag : {273, 279}) {
      ASSERT_EQ(t.tags.at(tag).count, 13u);
      EXPECT_EQ(t.tags.at(tag).type, 4u);
    }
    // Each output strip follows the one before it, straight after the head.
    for (uint32_t i = 1; i < 13; ++i) EXPECT_EQ(t.number(273, i), t.number(273, i - 1) + t.number(279, i - 1));
    // The last strip ends exactly at the end of the file: nothing is stored after the strip data.
    EXPECT_EQ(t.number(273, 12) + t.number(279, 12), c.file.size());
    EXPECT_EQ(strip_data(convert(c.file).file), pixels);
  }
}

// Strip tables as writers give them: SHORT offsets in Motorola order, and
// uncompressed strips whose byte counts claim more than their rows (the
// rest is not image data and is not carried over).
TEST(QeflzwDriver, StripTablesOfEveryKindAreReadRight) {
  Image im{"", 100, 30, 8, 1, 1, 10, true};
  Bytes pixels = pattern(3000, 6);
  std::vector<Bytes> strips;
  for (int i = 0; i < 3; ++i) {
    strips.emplace_back(pixels.begin() + 1000 * i, pixels.begin() + 1000 * (i + 1));
    strips.back().insert(strips.back().end(), 77, 0xEE);
  }
  Converted c = convert(uncompressed(im, pixels).strips(strips, true, /*SHORT*/ 3).build());
  ASSERT_EQ(c.result, ConvertResult::kDone);
  EXPECT_EQ(strip_data(convert(c.file).file), pixels);

  // A single LZW strip counted 0 bytes runs to the end of the file, as
  // when the count is missing: it decodes, and it is copied that long.
  TiffBuilder zero;
  zero.shorts(256, {100}).shorts(257, {30}).shorts(258, {8}).shorts(259, {5}).shorts(262, {1})
      .strips({lzw(pixels)});
  Bytes file = zero.build();
  set_field(file, 279, 0);
  Converted plain = convert(file);
  ASSERT_EQ(plain.result, ConvertResult::kDone);
  EXPECT_EQ(strip_data(plain.file), pixels);
  TiffBuilder other;
  other.shorts(256, {4}).shorts(257, {1}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1}).strips({Bytes(4, 0)});
  Bytes two = other.build(file);
  Converted copied = convert(two, ConvertMode::kCompressOnly);
  ASSERT_EQ(copied.result, ConvertResult::kDone);
  ParsedTiff t = parse_tiff(copied.file);
  EXPECT_EQ(t.number(279), two.size() - parse_tiff(two).number(273));
  EXPECT_EQ(strip_data(convert(copied.file, ConvertMode::kDecompressOnly).file), pixels);
}

// The directories of a chain, by their offsets.
std::vector<uint32_t> pages(const Bytes& file) {
  // Follows the chain from the header's offset at byte 4 until a next offset of 0. There is no
  // guard against loops, so a file whose chain runs in a circle must not be passed in.
  std::vector<uint32_t> at;
  for (uint32_t ifd = parse_tiff(file).get(file, 4, 4); ifd != 0; ifd = parse_tiff(file, ifd).next_ifd)
    at.push_back(ifd);
  return at;
}

// Builds a chain of an uncompressed, an LZW and a 16-bit uncompressed page, then converts it in
// each mode. Every page is judged by its own compression, and a refusal comes back only when no
// page could be converted or one names no compression.
TEST(QeflzwDriver, EveryPageIsConvertedAndTheFirstKeepsItsLayout) {
  Image grey{"", 1000, 20, 8, 1, 1, 20, false};
  Bytes a = pattern(20000, 1), b = pattern(64 * 8, 2), c = pattern(2 * 33 * 7, 3);
  TiffBuilder first = uncompressed(grey, a);
  TiffBuilder second;
  // With its terminating zero "odd" takes four bytes and fits inside its directory entry, while
  // "five" takes five and has to be stored elsewhere. That odd length puts the even-offset check
  // below to work.
  second.shorts(256, {64}).shorts(257, {8}).shorts(258, {8}).shorts(259, {5}).shorts(262, {1})
      .ascii(270, "odd").ascii(305, "five").rational(282, 7, 2).strips({lzw(b)});
  TiffBuilder third = uncompressed({"", 33, 7, 16, 1, 1, 7, false}, c);
  Bytes file = third.build(second.build(first.build()));

  Converted alone = convert(first.build());
  Converted all = convert(file);
  ASSERT_EQ(all.result, ConvertResult::kDone);
  std::vector<uint32_t> at = pages(all.file);
  ASSERT_EQ(at.size(), 3u);
  // The first page is laid out as the file of that page alone, but for
  // the offset of the next page.
  size_t next_field = 10 + 12 * parse_tiff(alone.file).order.size();
  Bytes head(all.file.begin(), all.file.begin() + static_cast<ptrdiff_t>(alone.file.size()));
  // A file of one page holds 0 as its next offset, so clearing these four bytes lets the rest be
  // compared byte for byte.
  std::fill(head.begin() + next_field, head.begin() + next_field + 4, 0);
  EXPECT_EQ(head, alone.file);
  for (uint32_t ifd : {at[1], at[2]}) {
    EXPECT_EQ(ifd % 2, 0u) << "a later directory starts on a word boundary";
    for (auto& [tag, f] : parse_tiff(all.file, ifd).tags) {
      // Values of up to four bytes sit inside the entry itself; the alignment rule concerns the
      // longer ones stored outside it.
      if (f.values.size() > 4) {
        EXPECT_EQ(f.field % 2, 0u) << "tag " << tag << " at an odd offset";
      }
    }
  }
  std::vector<uint32_t> turned;
  for (uint32_t ifd : at) turned.push_back(parse_tiff(all.file, ifd).number(259));
  // The default mode turns each page on its own: 1 becomes 5, 5 becomes 1, and 1 becomes 5.
  EXPECT_EQ(turned, (std::vector<uint32_t>{5, 1, 5}));
  EXPECT_EQ(strip_data(all.file, at[1]), b);
  EXPECT_EQ(parse_tiff(all.file, at[1]).tags.at(305).values, (Bytes{'f', 'i', 'v', 'e', 0}));

  // Modes 0 and 1 copy a page already in the wanted form as it is.
  Converted none = convert(file, ConvertMode::kDecompressOnly);
  ASSERT_EQ(none.result, ConvertResult::kDone);
  std::vector<uint32_t> n = pages(none.file);
  EXPECT_EQ(strip_data(none.file, n[0]), a);
  EXPECT_EQ(strip_data(none.file, n[1]), b);
  EXPECT_EQ(strip_data(none.file, n[2]), c);
  Converted packed = convert(file, ConvertMode::kCompressOnly);
  ASSERT_EQ(packed.result, ConvertResult::kDone);
  EXPECT_EQ(strip_data(packed.file, pages(packed.file)[1]), lzw(b)) << "the LZW page is copied";
  // Every page of the packed file is LZW by now.
  EXPECT_EQ(convert(packed.file, ConvertMode::kCompressOnly).result, ConvertResult::kAlreadyCompressed)
      << "nothing left to compress";
  // A page of another compression is copied as it is; a file of such
  // pages only, or with a page that names no compression, is refused.
  TiffBuilder packbits;
  // Compression 32773 is PackBits. The three strip bytes need not decode to the four pixels,
  // because such a page is copied without being decoded.
  packbits.shorts(256, {4}).shorts(257, {1}).shorts(258, {8}).shorts(259, {32773}).strips({Bytes(3, 9)});
  Converted mixed = convert(packbits.build(first.build()));
  ASSERT_EQ(mixed.result, ConvertResult::kDone);
  uint32_t copied = pages(mixed.file)[1];
  EXPECT_EQ(parse_tiff(mixed.file, copied).number(259), 32773u);
  EXPECT_EQ(strip_data(mixed.file, copied), Bytes(3, 9));
  EXPECT_EQ(convert(packbits.build(packbits.build())).result, ConvertResult::kOtherCompression);
  TiffBuilder unnamed;
  unnamed.shorts(256, {4}).shorts(257, {1}).shorts(258, {8}).strips({Bytes(4, 0)});
  EXPECT_EQ(convert(unnamed.build(first.build())).result, ConvertResult::kOtherCompression);
}

TEST(QeflzwDriver, AChainThatLoopsOrLeadsOutOfTheFileEndsThere) {
  Image grey{"", 10, 2, 8, 1, 1, 2, false};
  Bytes one = uncompressed(grey, pattern(20, 1)).build();
  Bytes looped = uncompressed(grey, pattern(20, 2)).build(one);
  uint32_t second = pages(looped)[1];
  size_t next_field = second + 2 + 12 * parse_tiff(looped, second).order.size();
  // Back to itself, back to the first page, past the end, to a directory
  // of no entries.
  Bytes with_empty = looped;
  uint32_t empty = append_directory(with_empty, {});
  uint32_t first = static_cast<uint32_t>(parse_tiff(looped).get(looped, 4, 4));
  for (uint32_t next : {second, first, 0xFFFFFF00u, empty}) {
    Bytes f = next == empty ? with_empty : looped;
    TiffBuilder().put(f.data() + next_field, next, 4);
    Converted c = convert(f);
    ASSERT_EQ(c.result, ConvertResult::kDone);
    EXPECT_EQ(pages(c.file).size(), 2u);
  }
}

// A SubIFDs tree drawn as text: each directory by its width, its SubIFDs
// in brackets, "-" before the next one of its chain; "=W" a directory
// already drawn, "!" one that cannot be read. `compressions` gets each
// drawn directory's Compression.
std::string shape(const Bytes& f, uint64_t dir, std::set<uint64_t>& seen, std::vector<uint32_t>* compressions) {
  if (dir == 0 || dir + 2 > f.size()) return "!";
  ParsedTiff t = parse_tiff(f, dir);
  if (t.tags.count(256) == 0) return "!";
  std::string me = std::to_string(t.number(256));
  if (!seen.insert(dir).second) return "=" + me;
  compressions->push_back(t.number(259));
  if (t.tags.count(330)) {
    const ParsedTiff::Field& subs = t.tags.at(330);
    me += "[";
    for (uint32_t i = 0; i < subs.count; ++i)
      me += (i ? "," : "") + shape(f, t.get(subs.values, 4 * i, 4), seen, compressions);
    me += "]";
  }
  if (t.next_ifd != 0) me += "-" + shape(f, t.next_ifd, seen, compressions);
  return me;
}
std::string shape(const Bytes& f, std::vector<uint32_t>* compressions) {
  std::set<uint64_t> seen;
  compressions->clear();
  return shape(f, parse_tiff(f).get(f, 4, 4), seen, compressions);
}

// An 8-bit grey image W x 2 has the samples image_rows(W).
Bytes image_rows(uint32_t width) { return pattern(2 * width, width); }

// A 16 x 2 page with a SubIFDs entry of `subs` values, and its images made
// by `build` (which then points the entry at them).
Bytes with_sub_ifds(uint32_t subs, const std::function<void(Bytes&, uint32_t)>& build) {
  TiffBuilder b;
  b.shorts(256, {16}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
      .raw(330, 13, subs, Bytes(4 * subs, 0)).strips({image_rows(16)});
  Bytes file = b.build();
  build(file, parse_tiff(file).get(file, 4, 4));
  return file;
}

uint32_t reduced(Bytes& f, uint32_t width, std::vector<FixtureEntry> extra = {}) {
  return append_image(f, width, 2, 1, image_rows(width), std::move(extra));
}

// SubIFDs images (pyramids, masks, thumbnails) are converted by the rules
// of the pages, their trees kept as they are drawn: a directory reached
// twice is written once and reached twice, a lead that would loop ends
// there, one that leads nowhere goes.
TEST(QeflzwDriver, SubIfdTreesAreConvertedWithTheirShape) {
  auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  struct Case {
    const char* why;
    Bytes file;
    std::string in_shape, out_shape;  // out_shape empty: the same
  } cases[] = {
      {"two chains of one image", with_sub_ifds(2, [](Bytes& f, uint32_t main) {
         uint32_t a = reduced(f, 8), b = reduced(f, 4);
         set_sub_ifds(f, main, {a, b});
       }), "16[8,4]", ""},
      {"tifffile: the second value is also the next of the first", with_sub_ifds(2, [](Bytes& f, uint32_t main) {
         uint32_t a = reduced(f, 8), b = reduced(f, 4);
         set_next(f, a, b);
         set_sub_ifds(f, main, {a, b});
       }), "16[8-4,=4]", ""},
      {"the first value is also the next of the second", with_sub_ifds(2, [](Bytes& f, uint32_t main) {
         uint32_t a = reduced(f, 8), b = reduced(f, 4);
         set_next(f, b, a);
         set_sub_ifds(f, main, {a, b});
       }), "16[8,4-=8]", ""},
      {"nested SubIFDs and an Exif directory of its own", with_sub_ifds(1, [&](Bytes& f, uint32_t main) {
         uint32_t exif = append_directory(f, {{36867, 2, 4, {'n', 'o', 'w', 0}}});
         uint32_t c = reduced(f, 2);
         uint32_t a = reduced(f, 8, {{330, 13, 1, le32(c)}, {34665, 4, 1, le32(exif)}});
         set_sub_ifds(f, main, {a});
       }), "16[8[2]]", ""},
      {"a value leads back to the page (a loop)", with_sub_ifds(2, [](Bytes& f, uint32_t main) {
         set_sub_ifds(f, main, {main, reduced(f, 8)});
       }), "16[=16,8]", "16[8]"},
      {"a chain that leads back to its head", with_sub_ifds(1, [](Bytes& f, uint32_t main) {
         uint32_t a = reduced(f, 8);
         set_next(f, a, a);
         set_sub_ifds(f, main, {a});
       }), "16[8-=8]", "16[8]"},
      {"a value past the end of the file and one of no entries", with_sub_ifds(3, [](Bytes& f, uint32_t main) {
         uint32_t empty = append_directory(f, {});
         set_sub_ifds(f, main, {0xFFFFFF00, empty, reduced(f, 8)});
       }), "16[!,!,8]", "16[8]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint32_t> in_compressions, out_compressions, back_compressions;
    ASSERT_EQ(shape(c.file, &in_compressions), c.in_shape);
    Converted lzw_file = convert(c.file);
    ASSERT_EQ(lzw_file.result, ConvertResult::kDone);
    std::string out = c.out_shape.empty() ? c.in_shape : c.out_shape;
    EXPECT_EQ(shape(lzw_file.file, &out_compressions), out);
    EXPECT_EQ(out_compressions, std::vector<uint32_t>(out_compressions.size(), 5)) << "every image compressed";
    // And back: every image decompressed, its samples as they were.
    Converted back = convert(lzw_file.file);
    ASSERT_EQ(back.result, ConvertResult::kDone);
    EXPECT_EQ(shape(back.file, &back_compressions), out);
    EXPECT_EQ(back_compressions, std::vector<uint32_t>(back_compressions.size(), 1));
    std::vector<uint64_t> stack = {parse_tiff(back.file).get(back.file, 4, 4)};
    for (std::set<uint64_t> seen; !stack.empty();) {
      uint64_t dir = stack.back();
      stack.pop_back();
      if (dir == 0 || !seen.insert(dir).second) continue;
      ParsedTiff t = parse_tiff(back.file, dir);
      EXPECT_EQ(strip_data(back.file, dir), image_rows(t.number(256))) << "the image " << t.number(256) << " wide";
      stack.push_back(t.next_ifd);
      if (t.tags.count(330))
        for (uint32_t i = 0; i < t.tags.at(330).count; ++i) stack.push_back(t.get(t.tags.at(330).values, 4 * i, 4));
    }
  }
  // The nested image's own Exif directory comes with it.
  Converted nested = convert(cases[3].file);
  uint32_t a = parse_tiff(nested.file).number(330);
  ParsedTiff exif = parse_tiff(nested.file, parse_tiff(nested.file, a).number(34665));
  EXPECT_EQ(exif.tags.at(36867).values, (Bytes{'n', 'o', 'w', 0}));
}

// A file, a mode, and how the run ends.
struct ModeCase {
  const char* why;
  Bytes file;
  ConvertMode mode;
  ConvertResult expected;
};

// What refuses a page refuses a SubIFDs image, and modes 0 and 1 look at
// every image for something to do.
TEST(QeflzwDriver, SubIfdImagesFollowTheRulesOfPages) {
  Bytes lzw_rows = lzw(image_rows(8));
  const ModeCase cases[] = {
      {"a strip past the end of the file", with_sub_ifds(1, [](Bytes& f, uint32_t main) {
         uint32_t a = reduced(f, 8);
         ParsedTiff t = parse_tiff(f, a);
         size_t at = std::find(t.order.begin(), t.order.end(), 273) - t.order.begin();
         TiffBuilder().put(f.data() + a + 2 + 12 * at + 8, 0xFFFFFF00, 4);
         set_sub_ifds(f, main, {a});
       }), ConvertMode::kToOther, ConvertResult::kDamaged},
      {"no Compression", with_sub_ifds(1, [](Bytes& f, uint32_t main) {
         set_sub_ifds(f, main, {append_directory(f, {{256, 3, 1, {8, 0}}, {257, 3, 1, {2, 0}}})});
       }), ConvertMode::kToOther, ConvertResult::kOtherCompression},
      {"mode 0 finds an LZW image below an uncompressed page", with_sub_ifds(1, [&](Bytes& f, uint32_t main) {
         set_sub_ifds(f, main, {append_image(f, 8, 2, 5, lzw_rows)});
       }), ConvertMode::kDecompressOnly, ConvertResult::kDone},
      {"mode 1 compresses the page and copies the LZW image", with_sub_ifds(1, [&](Bytes& f, uint32_t main) {
         set_sub_ifds(f, main, {append_image(f, 8, 2, 5, lzw_rows)});
       }), ConvertMode::kCompressOnly, ConvertResult::kDone},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(convert(c.file, c.mode).result, c.expected);
  }
}

// A volume (ImageDepth, TileDepth) is copied as it is, all its tiles; it
// is never cut as a plane. 12 tiles of 16 x 16 x 2 make 32 x 48 x 4.
TEST(QeflzwDriver, VolumesAreCopiedWholeOrRefused) {
  std::vector<Bytes> tiles;
  for (uint32_t i = 0; i < 12; ++i) tiles.push_back(pattern(512, i));
  auto volume = [&](uint32_t compression, uint32_t depth = 4) {
    Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& t : tiles) {
      Bytes stored = compression == 5 ? lzw(t) : t;
      offsets.push_back(static_cast<uint32_t>(f.size()));
      counts.push_back(static_cast<uint32_t>(stored.size()));
      f.insert(f.end(), stored.begin(), stored.end());
    }
    TiffBuilder b;
    b.shorts(256, {32}).shorts(257, {48}).shorts(258, {8}).shorts(259, {compression}).shorts(262, {1})
        .shorts(322, {16}).shorts(323, {16}).longs(324, offsets).longs(325, counts).shorts(32997, {depth})
        .shorts(32998, {2});
    return b.build(f);
  };
  auto page = [](uint32_t compression, Bytes file) {
    TiffBuilder b;
    b.shorts(256, {8}).shorts(257, {2}).shorts(258, {8}).shorts(259, {compression}).shorts(262, {1})
        .strips({compression == 5 ? lzw(image_rows(8)) : image_rows(8)});
    return b.build(std::move(file));
  };
  const ModeCase cases[] = {
      {"compressing a volume", volume(1), ConvertMode::kToOther, ConvertResult::kUnsupported},
      {"decompressing one", volume(5), ConvertMode::kDecompressOnly, ConvertResult::kUnsupported},
      {"an uncompressed volume beside an LZW page, mode 0", page(5, volume(1)), ConvertMode::kDecompressOnly,
       ConvertResult::kDone},
      {"an LZW volume beside an uncompressed page, mode 1", page(1, volume(5)), ConvertMode::kCompressOnly,
       ConvertResult::kDone},
      {"a depth of 0", page(5, volume(1, 0)), ConvertMode::kDecompressOnly, ConvertResult::kDamaged},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.why);
    Converted out = convert(c.file, c.mode);
    ASSERT_EQ(out.result, c.expected);
    if (out.result != ConvertResult::kDone) continue;
    ParsedTiff in = parse_tiff(c.file), v = parse_tiff(out.file);
    EXPECT_EQ(v.number(32997), 4u);
    EXPECT_EQ(v.number(32998), 2u);
    ASSERT_EQ(v.tags.at(324).count, 12u);
    for (uint32_t i = 0; i < 12; ++i) {
      uint32_t from = in.number(324, i), to = v.number(324, i), n = in.number(325, i);
      EXPECT_EQ(v.number(325, i), n);
      EXPECT_TRUE(std::equal(c.file.begin() + from, c.file.begin() + from + n, out.file.begin() + to))
          << "tile " << i << " as it was";
    }
  }
}

// Predicted samples, by hand: each row's differences and what they undo to.
TEST(Predictor, UndoneRowByRow) {
  // One call of undo_predictor: the stored bytes, the layout (row bytes first, then samples per
  // pixel, bytes per sample and big-endian order), the predictor and the samples expected. In the
  // first case 11 + 255 wraps to 10, each sample being added to the same sample of the pixel
  // before it.
  struct Case {
    const char* why;
    Bytes stored;
    RowLayout layout;
    uint16_t predictor;
    Bytes samples;
  } cases[] = {
      {"8-bit, two samples per pixel", {10, 20, 1, 2, 255, 3}, {6, 2, 1, false}, 2, {10, 20, 11, 22, 10, 25}},
      {"each row starts afresh", {5, 1, 7, 1}, {2, 1, 1, false}, 2, {5, 6, 7, 8}},
      {"16-bit little-endian wraps", {0xFF, 0xFF, 0x02, 0x00}, {4, 1, 2, false}, 2, {0xFF, 0xFF, 0x01, 0x00}},
      {"16-bit big-endian carries", {0x00, 0xFF, 0x00, 0x01}, {4, 1, 2, true}, 2, {0x00, 0xFF, 0x01, 0x00}},
      // Two 16-bit floats 0x3C00 and 0x4000: byte planes {3C, 40} and {00, 00},
      // then differenced along the row: 3C, 40-3C, 00-40, 00-00.
      {"floating point, little-endian", {0x3C, 0x04, 0xC0, 0x00}, {4, 1, 2, false}, 3, {0x00, 0x3C, 0x00, 0x40}},
      {"floating point, big-endian", {0x3C, 0x04, 0xC0, 0x00}, {4, 1, 2, true}, 3, {0x3C, 0x00, 0x40, 0x00}},
      {"predictor 1 leaves the data", {1, 2, 3}, {3, 1, 1, false}, 1, {1, 2, 3}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes data = c.stored;
    // Works in place, with the row count taken from the data size: four bytes in rows of two are
    // two rows, and the sums start again at the second.
    undo_predictor(data.data(), data.size() / c.layout.row_bytes, c.layout, c.predictor);
    EXPECT_EQ(data, c.samples);
  }
}

TEST(QeflzwDriver, DecompressingUndoesThePredictorAndDropsIt) {
  // 4 x 2 RGB, predictor 2: the stored bytes are differences per sample.
  Bytes samples = {10, 20, 30, 11, 22, 33, 12, 24, 36, 13, 26, 39,
                   50, 60, 70, 50, 60, 70, 49, 59, 69, 48, 58, 68};
  // The first pixel of a row stays as it is; every later byte becomes its distance from the byte
  // three back, modulo 256. In the second row 49 after 50 is stored as 255.
  Bytes diffs = samples;
  for (int r = 0; r < 2; ++r)
    for (int i = 11; i >= 3; --i) diffs[r * 12 + i] = static_cast<uint8_t>(samples[r * 12 + i] - samples[r * 12 + i - 3]);
  TiffBuilder b;
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8, 8, 8}).shorts(259, {5}).shorts(262, {2})
      .shorts(277, {3}).shorts(317, {2}).strips({lzw(diffs)});
  Converted c = convert(b.build());
  ASSERT_EQ(c.result, ConvertResult::kDone);
  EXPECT_EQ(strip_data(c.file), samples);
  // With the samples restored, a predictor tag left in place would have a reader add up the
  // differences a second time.
  EXPECT_EQ(parse_tiff(c.file).tags.count(317), 0u);

  // Compressing an uncompressed file that names a predictor: the output says 1.
  TiffBuilder u;
  // These samples are stored plainly although the tag says 2. The LZW output must say 1, since a
  // reader would otherwise undo differencing that was never applied.
  u.shorts(256, {4}).shorts(257, {2}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2})
      .shorts(277, {3}).shorts(317, {2}).strips({samples});
  Converted z = convert(u.build());
  ASSERT_EQ(z.result, ConvertResult::kDone);
  EXPECT_EQ(parse_tiff(z.file).number(317), 1u);
}

// One 64 x 8 strip is stored intact, too short, and spoiled. The intact one must convert, which
// shows that the other two fail because of their streams and not because of the directory around
// them.
TEST(QeflzwDriver, DamagedStripsAreReported) {
  Bytes rows = pattern(64 * 8, 3);
  Bytes stream = lzw(rows);
  // A well-formed stream that yields 100 of the 512 bytes the rows need.
  Bytes short_stream = lzw(Bytes(rows.begin(), rows.begin() + 100));
  Bytes garbage = stream;
  // The first four bytes stay, so the stream starts normally. Codes lying wholly in the rest are
  // all ones, a number far above any table entry so short a start can define.
  for (size_t i = 4; i < garbage.size(); ++i) garbage[i] = 0xFF;
  auto file = [](Bytes strip) {
    TiffBuilder b;
    b.shorts(256, {64}).shorts(257, {8}).shorts(258, {8}).shorts(259, {5}).shorts(262, {1})
        .strips({std::move(strip)});
    return b.build();
  };
  EXPECT_EQ(convert(file(stream)).result, ConvertResult::kDone);
  EXPECT_EQ(convert(file(short_stream)).result, ConvertResult::kDamaged) << "decodes short";
  EXPECT_EQ(convert(file(garbage)).result, ConvertResult::kDamaged) << "not LZW";
}

TEST(QeflzwDriver, RunsOutOfMemoryCleanly) {
  Image im{"", 100, 100, 8, 1, 1, 100, false};
  Bytes in = uncompressed(im, pattern(10000, 2)).build();
  // The input is built before the budget drops to zero, so the limit meets only the conversion. It
  // is lifted again before the result is checked, so that later tests do not run under it.
  far_mem_set_budget(0);
  Converted c = convert(in);
  far_mem_set_budget(-1);
  EXPECT_EQ(c.result, ConvertResult::kNoMemory);
}

// ---- The program's ways to end, on real files ------------------------------

class QeflzwRun : public ::testing::Test {
 protected:
  // Each test gets a directory named after the process and the test, so runs side by side do not
  // meet. lzw.tif is made by the converter itself, hence a fault in compressing would also show in
  // tests that only read LZW. The other two files name PackBits and no compression at all.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qeflzw_run_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    Image im{"", 40, 30, 8, 1, 1, 30, false};
    Bytes plain = uncompressed(im, pattern(1200, 5)).build();
    write_file("plain.tif", plain);
    write_file("lzw.tif", convert(plain).file);
    TiffBuilder packbits;
    packbits.shorts(256, {4}).shorts(257, {1}).shorts(259, {32773}).strips({Bytes(4, 0)});
    write_file("packbits.tif", packbits.build());
    TiffBuilder none;
    none.shorts(256, {4}).shorts(257, {1}).strips({Bytes(4, 0)});
    write_file("nocompression.tif", none.build());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write_file(const std::string& name, const Bytes& b) {
    // Opening truncates an existing file, and the temporary stream closes at the end of the
    // statement, so the bytes are on file before the next call reads them.
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                      static_cast<std::streamsize>(b.size()));
  }
  Bytes read_file(const std::string& name) {
    int fd = open(path(name).c_str(), O_RDONLY);
    Bytes b = file_bytes(fd);
    close(fd);
    return b;
  }
  // Calls the program's entry as a shell would, with the program name in front. The pointers
  // borrow from args, which is a copy that lives until the call returns.
  ConvertResult run(std::vector<std::string> args) {
    std::vector<const char*> argv = {"qeflzw"};
    for (auto& a : args) argv.push_back(a.c_str());
    return qeflzw_run(static_cast<int>(argv.size()), argv.data());
  }

  fs::path dir_;
};

TEST_F(QeflzwRun, ArgumentsAndFilesThatCannotBeUsed) {
  // Input, output and mode are all required: two arguments are too few and four too many.
  EXPECT_EQ(run({path("plain.tif"), path("out.tif")}), ConvertResult::kWrongArguments);
  EXPECT_EQ(run({path("plain.tif"), path("out.tif"), "1", "x"}), ConvertResult::kWrongArguments);
  EXPECT_FALSE(fs::exists(path("out.tif"))) << "nothing is created for a wrong call";
  EXPECT_EQ(run({path("missing.tif"), path("out.tif"), "1"}), ConvertResult::kInputNotOpened);
  EXPECT_FALSE(fs::exists(path("out.tif")));
  EXPECT_EQ(run({path("plain.tif"), path("no/such/dir/out.tif"), "1"}), ConvertResult::kOutputNotCreated);
}

// Mode "0" only decompresses and "1" only compresses; any other text, even an empty one, converts
// to the other form.
TEST_F(QeflzwRun, ModesDecideByTheInputsCompression) {
  struct Case {
    const char* input;
    const char* mode;
    ConvertResult expected;
  } cases[] = {
      {"plain.tif", "1", ConvertResult::kDone},      {"plain.tif", "0", ConvertResult::kAlreadyUncompressed},
      {"lzw.tif", "0", ConvertResult::kDone},        {"lzw.tif", "1", ConvertResult::kAlreadyCompressed},
      {"plain.tif", "2", ConvertResult::kDone},      {"lzw.tif", "9", ConvertResult::kDone},
      {"lzw.tif", "x", ConvertResult::kDone},        {"plain.tif", "", ConvertResult::kDone},
      {"packbits.tif", "0", ConvertResult::kOtherCompression},
      {"packbits.tif", "2", ConvertResult::kOtherCompression},
      {"nocompression.tif", "1", ConvertResult::kOtherCompression},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " mode '" + c.mode + "'");
    // Every case starts from the same 100 known bytes, so a refused run that touched the output
    // would show, and nothing is left from the case before.
    write_file("out.tif", Bytes(100, 1));
    EXPECT_EQ(run({path(c.input), path("out.tif"), c.mode}), c.expected);
    Bytes out = read_file("out.tif");
    if (c.expected == ConvertResult::kDone) {
      // A finished run has always changed the form: plain input ends as LZW (5), LZW input as
      // uncompressed (1).
      uint32_t want = std::string(c.input) == "plain.tif" ? 5 : 1;
      EXPECT_EQ(parse_tiff(out).number(259), want);
    } else {
      EXPECT_EQ(out, Bytes(100, 1)) << "a refusal leaves the old output as it was";
    }
  }
}

TEST_F(QeflzwRun, AnExistingOutputIsReplacedWhole) {
  // Nothing of a longer old file may remain.
  for (const char* mode : {"1", "0"}) {
    SCOPED_TRACE(mode);
    const char* input = mode[0] == '1' ? "plain.tif" : "lzw.tif";
    ASSERT_EQ(run({path(input), path("fresh.tif"), mode}), ConvertResult::kDone);
    // Far longer than either result for a 1200-byte image, so an output that was overwritten but
    // not shortened would keep a tail of 0xEE.
    write_file("old.tif", Bytes(100000, 0xEE));
    ASSERT_EQ(run({path(input), path("old.tif"), mode}), ConvertResult::kDone);
    EXPECT_EQ(read_file("old.tif"), read_file("fresh.tif"));
    // Removed so that the next mode also writes its reference into a new file.
    fs::remove(path("fresh.tif"));
  }
}

TEST_F(QeflzwRun, TheInputIsNeverTheOutputNorChanged) {
  Bytes before = read_file("lzw.tif");
  EXPECT_EQ(run({path("lzw.tif"), path("lzw.tif"), "2"}), ConvertResult::kSameFile);
  // A hard link is another name for the same file, so comparing the two paths would not find the
  // match.
  fs::create_hard_link(path("lzw.tif"), path("link.tif"));
  EXPECT_EQ(run({path("lzw.tif"), path("link.tif"), "2"}), ConvertResult::kSameFile);
  EXPECT_EQ(read_file("lzw.tif"), before);
}

TEST_F(QeflzwRun, AFullDiskIsAFailedWrite) {
  if (!fs::exists("/dev/full")) SV_SKIP() << "no /dev/full";
  Bytes before = read_file("plain.tif");
  EXPECT_EQ(run({path("plain.tif"), "/dev/full", "1"}), ConvertResult::kWriteFailed);
  EXPECT_EQ(run({path("lzw.tif"), "/dev/full", "0"}), ConvertResult::kWriteFailed);
  EXPECT_EQ(read_file("plain.tif"), before);
}

TEST_F(QeflzwRun, ALargeOutputKeepsNoBlocksPastItsEnd) {
  // Blocks are set aside ahead of a large output's writes (for a
  // compressed one a step beyond them at a time, as its size is not known
  // before); the output ends up holding no more than its bytes take, on
  // one thread and on several, both ways.
  Image im{"", 3000, 2000, 8, 1, 1, 64, false};
  write_file("big.tif", uncompressed(im, pattern(6000000, 7)).build());
  auto blocks_past_end = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(stat(path(name).c_str(), &st), 0);
    // Its blocks, less those its bytes fill, less an extent block.
    int64_t held = int64_t{st.st_blocks} * 512, filled = (st.st_size + 4095) / 4096 * 4096;
    return held - filled - 4096;
  };
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    setenv("QEFLZW_THREADS", threads, 1);
    ASSERT_EQ(run({path("big.tif"), path("lzw.tif"), "1"}), ConvertResult::kDone);
    ASSERT_GT(fs::file_size(path("lzw.tif")), uint64_t{3} << 20) << "passes where blocks are set aside";
    EXPECT_LE(blocks_past_end("lzw.tif"), 0);
    ASSERT_EQ(run({path("lzw.tif"), path("back.tif"), "0"}), ConvertResult::kDone);
    EXPECT_LE(blocks_past_end("back.tif"), 0);
    EXPECT_TRUE(strip_data(read_file("back.tif")) == strip_data(read_file("big.tif")));
  }
  unsetenv("QEFLZW_THREADS");
}

TEST_F(QeflzwRun, AWriteThatFailsOnAWorkerSaysWhy) {
  // The output may not grow past 1, 2 or 3 MB (RLIMIT_FSIZE, in a child
  // process): the head is written, then a strip's write fails, on
  // whichever thread writes it. Its errno is what the fault says.
  Image im{"", 3000, 2000, 8, 1, 1, 64, false};
  write_file("big.tif", uncompressed(im, pattern(6000000, 7)).build());
  write_file("big-lzw.tif", convert(read_file("big.tif")).file);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    bool ok = true;
    for (rlim_t megabytes : {1, 2, 3}) {
      struct rlimit limit {megabytes << 20, 3 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      for (const char* threads : {"1", "4", "16"}) {
        setenv("QEFLZW_THREADS", threads, 1);
        for (const char* in : {"big.tif", "big-lzw.tif"}) {
          ConvertFault fault;
          ConvertResult r =
              qeflzw_convert_file(path(in).c_str(), path("out.tif").c_str(), ConvertOptions{}, nullptr, &fault);
          bool said = r == ConvertResult::kWriteFailed && fault.file == ConvertFault::File::kOutput &&
                      fault.error == EFBIG && !fs::exists(path("out.tif"));
          if (!said)
            std::fprintf(stderr, "%s, %d MB, %s threads: result %d, errno %d\n", in, int(megabytes), threads,
                         static_cast<int>(r), fault.error);
          ok = ok && said;
        }
      }
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(QeflzwRun, DamagedInputLeavesNoOutput) {
  // Cut short: the last strip runs past the end of the file.
  Bytes lzw_file = read_file("lzw.tif");
  // Strip data comes last in a converted file, so losing ten bytes cuts into the last strip and
  // leaves the directory whole.
  lzw_file.resize(lzw_file.size() - 10);
  write_file("bad.tif", lzw_file);
  EXPECT_EQ(run({path("bad.tif"), path("out.tif"), "0"}), ConvertResult::kDamaged);
  // Unlike a refusal, this failure comes once conversion is under way, and still no partial file
  // may stay behind.
  EXPECT_FALSE(fs::exists(path("out.tif")));
}

// Each strip is decoded by the stream it opens with: old-style strips beside
// the standard stream.
TEST(LzwCompat, ConverterReadsOldStyleStrips) {
  using lzw_compat_testing::compat_stream;
  using lzw_compat_testing::photo;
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
