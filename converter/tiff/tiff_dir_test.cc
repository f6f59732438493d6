// The directory reader and writer on small crafted files. The strips are
// not converted here: each output strip gets a made-up offset and count, so
// the tests see exactly what the writer puts around them.
#include <gtest/gtest.h>

#include "converter/tiff/tiff_dir.h"
#include "converter/tiff/tiff_test_support.h"

namespace {

// Runs small TIFF and BigTIFF files, built in memory, through the directory reader and the head
// writer, then parses the output back and compares it with offsets and values worked out by hand.
// Most tests build their bytes, pass them to run_head and look at the Head it returns: the
// converter's state, the raw output and its parsed form. The raw bytes and the parsed form are
// filled in only when every step returned kOk, so a test asserts on the result first. Other tests
// call the reader's functions, or the byte helpers, directly.
struct Head {
  TiffResult result = TiffResult::kOk;
  TiffState s;
  uint64_t first_strip = 0;  // the output position once the head is reserved
  Bytes raw;  // the output file
  ParsedTiff out;
};

// Runs the reader and the writer on `file`, standing in for the strip loop
// (and for the driver, which says how many SubIFDs values to keep and
// whether a TIFF input is written as BigTIFF).
Head run_head(const Bytes& file, uint64_t sub_links = 0, bool big_out = false) {
  Head h;
  h.s.fin = memory_file(file);
  h.s.fout = memory_file({});
  // The reader checks every offset and count against fin_size, not against the descriptor, so it
  // has to be set before read_header runs.
  h.s.fin_size = file.size();
  TiffResult r = read_header(h.s);
  // This comes after read_header, which turns big_out on for BigTIFF input. The |= keeps that
  // setting when the caller passes false.
  h.s.big_out |= big_out;
  if (r == TiffResult::kOk) r = read_directory(h.s);
  // IFD_second_scan picks the strip sizes by action, so it is set before the scans. Compression 5
  // is LZW, which read_directory has stored in Compress by now.
  h.s.action = h.s.Compress == 5 ? Action::kDecompress : Action::kCompress;
  // The output begins after the file header: 8 bytes in TIFF, 16 in BigTIFF, whose header holds an
  // 8-byte directory offset.
  h.s.out_base = h.s.out_start = h.s.big_out ? 16 : 8;
  h.s.sub_links = sub_links;
  if (r == TiffResult::kOk) r = IFD_first_scan(h.s);
  if (r == TiffResult::kOk) r = IFD_second_scan(h.s);
  if (r == TiffResult::kOk) r = pre_write_head_IFD(h.s);
  if (r == TiffResult::kOk) {
    // A seek by 0 from the current position moves nothing and returns where the strip data would
    // begin.
    h.first_strip = static_cast<uint64_t>(lseek(h.s.fout, 0, SEEK_CUR));
    // Strip i gets offset 1000 + i and count 10 + i, so a test can tell from a value which strip
    // and which table it came from: strip 39 reads 1039 and 49.
    for (uint32_t i = 0; i < h.s.StripCnt; ++i) {
      h.s.sof_n.push_back(1000 + i);
      h.s.sbc_n.push_back(10 + i);
    }
    r = write_multi_value_IFD(h.s);
  }
  // A failed step skips those after it, and its own code is what the tests see. Both descriptors
  // are closed either way.
  h.result = r;
  if (r == TiffResult::kOk) {
    h.raw = file_bytes(h.s.fout);
    h.out = parse_tiff(h.raw);
  }
  close(h.s.fin);
  close(h.s.fout);
  return h;
}

// The 13-entry 640 x 480 8-bit greyscale directory, with `strips` strips.
TiffBuilder grey640(uint32_t compression, std::vector<Bytes> strips, uint32_t rps) {
  // The chain gives eleven entries and strips() adds StripOffsets and StripByteCounts, which makes
  // 13. The strip contents are filler, since nothing here decodes them.
  TiffBuilder b;
  b.longs(254, {0}).shorts(256, {640}).shorts(257, {480}).shorts(258, {8})
      .shorts(259, {compression}).shorts(262, {1}).shorts(277, {1}).shorts(278, {rps})
      .rational(282, 72, 1).rational(283, 72, 1).shorts(296, {2}).strips(std::move(strips));
  return b;
}

// A row is 640 bytes, so 8192 / 640 gives 12 rows or 7680 bytes a strip, and 480 / 12 gives 40
// strips. The first outside value stands at 26 + 12 * 13 = 182, followed by two resolutions of 8
// bytes and two tables of 40 * 4 bytes: 190, 198, 358, and the strips at 518.
TEST(TiffWriter, CompressingTheOneStripImageKeepsThePinnedLayout) {
  Head h = run_head(grey640(1, {Bytes(640 * 480, 7)}, 480).build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  // The count starts at 5 and loses one for each of the two resolutions, ResolutionUnit,
  // RowsPerStrip and StripByteCounts that the input has. This input has all five.
  EXPECT_EQ(h.s.add_ifd_cnt, 0);
  EXPECT_EQ(h.s.RowsPerStrip, 12u);
  EXPECT_EQ(h.s.StripBytes, 7680u);
  EXPECT_EQ(h.s.StripCnt, 40u);
  EXPECT_EQ(h.s.head_bytes, 510u);
  EXPECT_EQ(h.first_strip, 518u);
  const ParsedTiff& t = h.out;
  EXPECT_EQ(t.order.size(), 13u);
  EXPECT_EQ(t.tags.at(282).field, 182u);
  EXPECT_EQ(t.tags.at(283).field, 190u);
  EXPECT_EQ(t.tags.at(273).field, 198u);
  EXPECT_EQ(t.tags.at(279).field, 358u);
  EXPECT_EQ(t.number(259), 5u);
  // The input gave RowsPerStrip as a SHORT; the output is expected to hold it as a LONG.
  EXPECT_EQ(t.tags.at(278).type, 4u);
  EXPECT_EQ(t.number(278), 12u);
  EXPECT_EQ(t.tags.at(273).type, 4u);
  EXPECT_EQ(t.tags.at(273).count, 40u);
  EXPECT_EQ(t.number(273, 39), 1039u);
  EXPECT_EQ(t.number(279, 39), 49u);
  EXPECT_EQ(t.next_ifd, 0u);
}

// Decompressing joins the three strips of 160 rows into one of 480. With a single strip, both
// table values fit in their entries, so only the two resolutions follow the directory: 182 + 16 =
// 198, or 190 bytes after the 8-byte header.
TEST(TiffWriter, DecompressingThreeStripsGivesOneStripAfterA190ByteHead) {
  Head h = run_head(grey640(5, {Bytes(100, 1), Bytes(100, 2), Bytes(100, 3)}, 160).build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_EQ(h.s.head_bytes, 190u);
  EXPECT_EQ(h.first_strip, 198u);
  const ParsedTiff& t = h.out;
  EXPECT_EQ(t.tags.at(273).count, 1u);
  EXPECT_EQ(t.tags.at(273).type, 4u);
  EXPECT_EQ(t.tags.at(273).field, 1000u);  // the one strip's offset, in the entry
  EXPECT_EQ(t.tags.at(279).field, 10u);
  EXPECT_EQ(t.number(278), 480u);
  EXPECT_EQ(t.number(259), 1u);
}

TEST(TiffWriter, AddsMissingEntriesInTagOrderWithDefaultResolutions) {
  TiffBuilder b;
  // RowsPerStrip, StripByteCounts, both resolutions and ResolutionUnit are absent, so five entries
  // join the six given here. ExtraSamples (338) shows that they are merged in by tag and not
  // appended at the end.
  b.shorts(256, {100}).shorts(257, {10}).shorts(259, {1}).shorts(262, {1})
      .shorts(338, {0}).strips({Bytes(1000, 0)}, /*with_counts=*/false);
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  // BitsPerSample is absent, so the samples are 1 bit: rows of 13 bytes.
  EXPECT_EQ(h.s.BytesPerRow, 13u);
  std::vector<uint16_t> expected = {256, 257, 259, 262, 273, 278, 279, 282, 283, 296, 338};
  EXPECT_EQ(h.out.order, expected);
  // With 11 entries the outside values begin at 26 + 132 = 158, which is where XResolution goes;
  // YResolution follows 8 bytes later.
  uint32_t after_dir = 26 + 12 * 11;
  EXPECT_EQ(h.out.tags.at(282).field, after_dir);
  EXPECT_EQ(h.out.tags.at(283).field, after_dir + 8);
  // The RATIONAL 100/1 as two little-endian LONGs.
  Bytes hundred = {100, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(h.out.tags.at(282).values, hundred);
  EXPECT_EQ(h.out.tags.at(283).values, hundred);
  EXPECT_EQ(h.out.tags.at(296).type, 3u);
  EXPECT_EQ(h.out.number(296), 2u);
  EXPECT_EQ(h.out.tags.at(279).type, 4u);
  EXPECT_EQ(h.out.tags.at(279).count, h.s.StripCnt);
}

// Values outside their entries are copied into the head and pointed at;
// small ones stay in their entries; pointers into the input's layout go.
TEST(TiffWriter, EveryKeptValueIsCopiedIntoTheOutput) {
  // An 8-bit palette has 3 * 256 = 768 SHORTs, hence 1536 bytes. The varying pattern would show a
  // copy that was cut short or shifted.
  Bytes colormap(768 * 2);
  for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<uint8_t>(i * 7);
  Bytes private_longs = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  TiffBuilder b;
  b.shorts(256, {16}).shorts(257, {4}).shorts(258, {8}).shorts(259, {5}).shorts(262, {3})
      .ascii(269, "abc").ascii(270, "a picture of twenty").ascii(305, "nine char")
      .shorts(297, {1, 2}).raw(320, 3, 768, colormap).longs(282, {300})
      .raw(33723, 7, 5, {1, 2, 3, 4, 5}).raw(65000, 4, 3, private_longs)
      .longs(34665, {12345}).raw(65001, 99, 1, {1, 0, 0, 0})
      .strips({Bytes(5, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  const ParsedTiff& t = h.out;
  // The pointer 12345 lies beyond this file of some two thousand bytes, so load_sub_directory
  // reports damage, and load_values drops the entry because the image does not need it.
  EXPECT_EQ(t.tags.count(34665), 0u) << "an Exif pointer that leads nowhere is left out";
  EXPECT_EQ(t.tags.count(65001), 0u) << "an entry of an unknown type cannot be relocated";
  EXPECT_EQ(t.tags.at(269).values, (Bytes{'a', 'b', 'c', 0}));
  // Tag 269 takes 4 bytes with its NUL and stays in its entry, so 270 is the first value outside.
  // It has 19 letters and a NUL, which puts the next one, 305, exactly 20 bytes on.
  EXPECT_EQ(t.tags.at(270).field, 26u + 12 * t.order.size());
  EXPECT_EQ(t.tags.at(305).field, t.tags.at(270).field + 20);
  EXPECT_EQ(t.tags.at(297).values, (Bytes{1, 0, 2, 0})) << "PageNumber stays in its entry";
  EXPECT_EQ(t.tags.at(320).type, 3u);
  EXPECT_EQ(t.tags.at(320).count, 768u);
  EXPECT_EQ(t.tags.at(320).values, colormap);
  EXPECT_EQ(t.tags.at(33723).values, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.tags.at(65000).values, private_longs);
  // XResolution as LONG is kept as it is, and no second one is added.
  EXPECT_EQ(t.tags.at(282).type, 4u);
  EXPECT_EQ(t.number(282), 300u);
  // YResolution was absent from the input, so the writer supplies it even though XResolution has
  // an unusual type.
  EXPECT_EQ(t.tags.count(283), 1u);
}

TEST(TiffWriter, ExifAndInteroperabilityDirectoriesAreCopiedWhole) {
  TiffBuilder b;
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
      .longs(34665, {0}).longs(34853, {0}).strips({Bytes(8, 0)});
  Bytes file = b.build();
  Bytes when = {'2', '0', '2', '6', ':', '1', '2', ':', '2', '2', ' ', '1', '0', ':', '0', '0', ':', '0', '0', 0};
  // The innermost directory is appended first, since the Exif entry 40965 must hold its offset.
  // Two bytes of that offset are enough in a file this small.
  uint32_t interop = append_directory(file, {{1, 2, 4, {'R', '9', '8', 0}}});
  uint32_t exif = append_directory(file, {{33434, 5, 1, {1, 0, 0, 0, 125, 0, 0, 0}},
                                          {36867, 2, 20, when},
                                          {40965, 4, 1, {static_cast<uint8_t>(interop), static_cast<uint8_t>(interop >> 8), 0, 0}}});
  set_field(file, 34665, exif);
  set_field(file, 34853, 0xFFFFFF00);  // a GPS directory past the end: left out
  Head h = run_head(file);
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_EQ(h.out.tags.count(34853), 0u);
  uint32_t at = h.out.tags.at(34665).field;
  EXPECT_EQ(at % 2, 0u) << "a directory starts on a word boundary";
  // Offsets in the copied directories count from the start of the output, so the whole file is
  // passed along with the position of the directory.
  ParsedTiff e = parse_tiff(h.raw, at);
  EXPECT_EQ(e.order, (std::vector<uint16_t>{33434, 36867, 40965}));
  EXPECT_EQ(e.tags.at(33434).values, (Bytes{1, 0, 0, 0, 125, 0, 0, 0}));
  EXPECT_EQ(e.tags.at(36867).values, when);
  ParsedTiff i = parse_tiff(h.raw, e.tags.at(40965).field);
  EXPECT_EQ(i.tags.at(1).values, (Bytes{'R', '9', '8', 0}));
  // No strip data is ever written, so the file's size is also the end of the head.
  EXPECT_EQ(h.first_strip, h.raw.size()) << "the head ends where the strips begin";
}

// SubIFDs lead to directories the driver converts after this one: the
// reader lists their offsets, and the writer keeps as many values as the
// driver asks for, as zeros at sub_links_at, which write_link fills.
TEST(TiffWriter, SubIfdsValuesAreLeftForTheDriverToFill) {
  TiffBuilder b;
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
      .raw(330, 13, 3, {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0}).strips({Bytes(8, 0)});
  Bytes file = b.build();
  // Only the reader is exercised here, so the state needs no output file. The three offsets need
  // not lead to real directories, as sub_ifd_offsets lists them without following them.
  TiffState s;
  s.fin = memory_file(file);
  s.fin_size = file.size();
  ASSERT_EQ(read_header(s), TiffResult::kOk);
  ASSERT_EQ(read_directory(s), TiffResult::kOk);
  std::vector<uint64_t> offsets;
  ASSERT_EQ(sub_ifd_offsets(s, &offsets), TiffResult::kOk);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0x10, 0x20, 0x30}));
  close(s.fin);

  // Two values take 8 bytes and must stand outside the entry, while one fits inside it;
  // sub_links_at has to be right in both cases.
  for (uint64_t kept : {2, 1, 0}) {
    SCOPED_TRACE(kept);
    Head h = run_head(file, kept);
    ASSERT_EQ(h.result, TiffResult::kOk);
    if (kept == 0) {
      EXPECT_EQ(h.out.tags.count(330), 0u) << "no image kept, no entry";
      continue;
    }
    const ParsedTiff::Field& f = h.out.tags.at(330);
    EXPECT_EQ(f.type, 13u);
    EXPECT_EQ(f.count, kept);
    EXPECT_EQ(f.values, Bytes(4 * kept, 0));
    // The driver's offsets land in the values, wherever they stand.
    h.s.fout = memory_file(h.raw);
    // run_head has closed its output, so the links are written to a fresh copy of the bytes.
    // Values are 4 bytes apart because this is plain TIFF.
    for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(write_link(h.s, h.s.sub_links_at + 4 * i, 1000 + i), TiffResult::kOk);
    // next_at is the position of the directory's next-offset field, which chains it to the
    // following image.
    ASSERT_EQ(write_link(h.s, h.s.next_at, 2000), TiffResult::kOk);
    Bytes linked = file_bytes(h.s.fout);
    close(h.s.fout);
    ParsedTiff t = parse_tiff(linked);
    for (uint32_t i = 0; i < kept; ++i) EXPECT_EQ(t.get(t.tags.at(330).values, 4 * i, 4), 1000 + i);
    EXPECT_EQ(t.next_ifd, 2000u);
  }
  // Values past the end of the file lead nowhere.
  Bytes lost = file;
  // Three LONG-sized values do not fit in the entry, so its field is a pointer, and this sends it
  // past the end. The result is kOk with no offsets, not an error.
  set_field(lost, 330, 0xFFFFFF00);
  s.fin = memory_file(lost);
  s.fin_size = lost.size();
  ASSERT_EQ(read_header(s), TiffResult::kOk);
  ASSERT_EQ(read_directory(s), TiffResult::kOk);
  // The vector still holds the three offsets from before; sub_ifd_offsets clears it first, so an
  // empty result shows that nothing was added.
  ASSERT_EQ(sub_ifd_offsets(s, &offsets), TiffResult::kOk);
  EXPECT_TRUE(offsets.empty());
  close(s.fin);
}

// A TIFF input written as BigTIFF: 8-byte offsets and counts, and every
// value of up to 8 bytes in its entry, in sub-directories too.
TEST(TiffWriter, ATiffInputIsLaidOutAsBigTiffWhenAsked) {
  TiffBuilder b;
  // The values fall on both sides of BigTIFF's 8-byte limit: the RATIONAL and the DOUBLE fill the
  // field exactly, while the 24-byte description and the 12 bytes of tag 65000 have to go outside.
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
      .ascii(270, "a description of twenty").ascii(305, "hello").rational(282, 300, 1)
      .raw(65000, 4, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}).raw(65001, 12, 1, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F})
      .longs(34665, {0}).strips({Bytes(8, 0)});
  Bytes file = b.build();
  Bytes when = {'2', '0', '2', '6', ':', '1', '2', ':', '2', '2', ' ', '1', '0', ':', '0', '0', ':', '0', '0', 0};
  uint32_t exif = append_directory(file, {{33434, 5, 1, {1, 0, 0, 0, 125, 0, 0, 0}}, {36867, 2, 20, when}});
  set_field(file, 34665, exif);
  Head h = run_head(file, 0, /*big_out=*/true);
  ASSERT_EQ(h.result, TiffResult::kOk);
  // Byte order, version 43, offset size 8, a reserved 0, then the 8-byte offset of the first
  // directory, 16.
  EXPECT_EQ(Bytes(h.raw.begin(), h.raw.begin() + 16), (Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}));
  const ParsedTiff& t = h.out;
  ASSERT_TRUE(t.bigtiff);
  // Read from their fields (they fit) or from where the fields point.
  EXPECT_EQ(t.tags.at(305).values, (Bytes{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(t.tags.at(282).values, (Bytes{44, 1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(t.tags.at(65001).values, (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  std::string description = "a description of twenty";
  Bytes described(description.begin(), description.end() + 1);
  EXPECT_EQ(t.tags.at(270).values, described);
  EXPECT_EQ(t.tags.at(65000).values, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  // Type 16 is LONG8, though the input's own table was not 8 bytes wide.
  EXPECT_EQ(t.tags.at(273).type, 16u);
  EXPECT_EQ(t.number(273), 1000u);
  ParsedTiff e = parse_tiff(h.raw, t.number(34665));
  EXPECT_EQ(e.tags.at(33434).values, (Bytes{1, 0, 0, 0, 125, 0, 0, 0}));
  EXPECT_EQ(e.tags.at(36867).values, when);
  EXPECT_EQ(h.first_strip, h.raw.size());
}

TEST(TiffWriter, DirectoriesOfManyEntriesAndHeadsOver64KB) {
  TiffBuilder b;
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1});
  // Seventy private tags, each holding its distance from 65000, so an entry that was lost or
  // misplaced would show in its value.
  for (uint32_t tag = 65000; tag < 65070; ++tag) b.shorts(static_cast<uint16_t>(tag), {tag - 65000});
  // A value of 70000 bytes cannot be described by a 16-bit size, and the changing bytes reveal a
  // part copied twice or left out.
  Bytes blob = [] {
    Bytes v(70000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i / 3);
    return v;
  }();
  b.raw(65500, 7, static_cast<uint32_t>(blob.size()), blob).strips({Bytes(8, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_GT(h.s.head_bytes, 70000u);
  // The sum is 82 entries; the last 4 are RowsPerStrip, the two resolutions and ResolutionUnit,
  // all added by the writer.
  EXPECT_EQ(h.out.order.size(), 5u + 70 + 1 + 2 + 4);  // + strip tables, RowsPerStrip, resolutions
  EXPECT_EQ(h.out.number(65069), 69u);
  EXPECT_EQ(h.out.tags.at(65500).values, blob);
}

TEST(TiffWriter, MotorolaFilesAreWrittenInTheirOwnOrder) {
  TiffBuilder b(/*big=*/true);
  b.shorts(256, {300}).shorts(257, {40}).shorts(258, {16}).shorts(259, {1})
      .shorts(262, {1}).strips({Bytes(300 * 40 * 2, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  // Every number has its high byte first. The seven input entries and the four added ones make the
  // entry count 11.
  EXPECT_EQ(Bytes(h.raw.begin(), h.raw.begin() + 10), (Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 11}));
  EXPECT_EQ(h.out.number(256), 300u);
  EXPECT_EQ(h.s.RowsPerStrip, 13u);  // 8192 / 600
  EXPECT_EQ(h.out.number(278), 13u);
  // 40 rows in strips of 13 make four strips, so this is the second value of a table.
  EXPECT_EQ(h.out.number(273, 1), 1001u);
}

TEST(TiffReader, UnsortedAndRepeatedTagsAreReadOnceInTagOrder) {
  TiffBuilder b;
  // ImageWidth comes twice, 8 and then 999. The stable sort keeps file order among equal tags, so
  // the first wins; at a width of 999 the 16-byte strip would be too short and the file refused.
  b.unsorted().shorts(262, {1}).shorts(257, {2}).shorts(256, {8}).shorts(256, {999})
      .shorts(259, {1}).shorts(258, {8}).strips({Bytes(16, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_EQ(h.s.ImageWidth, 8u);
  EXPECT_TRUE(std::is_sorted(h.out.order.begin(), h.out.order.end()));
}

TEST(TiffReader, ADuplicateResolutionCountsOnceAndAddsNoDefault) {
  TiffBuilder b;
  // The second XResolution is removed as the directory is read, before the presence flags are set,
  // so only one entry is counted and written.
  b.unsorted().shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1})
      .rational(282, 300, 1).rational(282, 72, 1).strips({Bytes(8, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_EQ(std::count(h.out.order.begin(), h.out.order.end(), 282), 1);
  EXPECT_EQ(h.out.tags.at(282).values, (Bytes{44, 1, 0, 0, 1, 0, 0, 0})) << "the first one, 300/1";
  EXPECT_EQ(h.out.tags.at(283).field, h.out.tags.at(282).field + 8) << "only YResolution is added";
}

// An entry the image does not need whose values cannot be read is left
// out, and the file converts; the pointers TIFF gives as plain LONGs lead
// to copies of what they point at, or go.
TEST(TiffReader, BrokenEntriesGoAndPointersLeadToCopies) {
  Bytes jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  // The pointers start as 0 and are set once the stream and the directory have been appended. Tag
  // 514 carries the stream's length, which load_jpeg_block needs to copy it.
  auto base = [&] {
    TiffBuilder b;
    b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
        .ascii(305, "a Software string").raw(65000, 4, 3, Bytes(12, 1)).longs(400, {0})
        .longs(513, {0}).longs(514, {static_cast<uint32_t>(jpeg.size())}).strips({Bytes(8, 0)});
    return b;
  };
  Bytes file = base().build();
  uint32_t stream = static_cast<uint32_t>(file.size());
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  uint32_t global = append_directory(file, {{700, 3, 1, {2, 0}}});
  set_field(file, 513, stream);
  set_field(file, 400, global);
  // Set after the last append, so that the offset is still past the end of the finished file.
  set_field(file, 305, static_cast<uint32_t>(file.size()) + 10);  // past the end
  Bytes counted = file;
  ParsedTiff in = parse_tiff(file);
  // Bytes 4 to 7 hold the directory's offset. Past its 2-byte entry count, and the tag and type of
  // the first entry, lies that entry's count, and the next one is 12 bytes further.
  size_t at = in.get(file, 4, 4) + 2 + 4;
  for (uint16_t tag : in.order) {
    // 2^30 LONGs are 2^32 bytes, which would wrap to 0 in 32-bit arithmetic. The entry must be
    // dropped for its size, not read as empty.
    if (tag == 65000) TiffBuilder().put(counted.data() + at, 1u << 30, 4);  // 2^30 values
    at += 12;
  }
  // The sound pointers must be copied in both files, whatever else is broken beside them.
  for (const Bytes& f : {file, counted}) {
    Head h = run_head(f);
    ASSERT_EQ(h.result, TiffResult::kOk);
    EXPECT_EQ(h.out.tags.count(305), 0u);
    const ParsedTiff::Field& p = h.out.tags.at(513);
    EXPECT_EQ(Bytes(h.raw.begin() + p.field, h.raw.begin() + p.field + jpeg.size()), jpeg);
    EXPECT_EQ(parse_tiff(h.raw, h.out.tags.at(400).field).tags.at(700).values, (Bytes{2, 0}));
  }
  EXPECT_EQ(run_head(counted).out.tags.count(65000), 0u);
  // A stream past the end goes with its length.
  Bytes lost = file;
  set_field(lost, 513, 0xFFFFFF00);
  Head h = run_head(lost);
  ASSERT_EQ(h.result, TiffResult::kOk);
  // The length entry is intact, but load_values removes it when no stream was kept.
  EXPECT_EQ(h.out.tags.count(513) + h.out.tags.count(514), 0u);
}

TEST(TiffReader, TagsAreRecognisedByTheirWholeNumber) {
  // 512 has the low byte of ImageWidth, 529 (YCbCrCoefficients, RATIONAL)
  // that of StripOffsets: both are tags of their own.
  Bytes coefficients = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
  TiffBuilder b;
  // In hex, 512 is 0x200 against 0x100 for ImageWidth, and 529 is 0x211 against 0x111 for
  // StripOffsets. Matching on the low byte alone could read the width as 77.
  b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(512, {77})
      .raw(529, 5, 3, coefficients).strips({Bytes(8, 0)});
  Head h = run_head(b.build());
  ASSERT_EQ(h.result, TiffResult::kOk);
  EXPECT_EQ(h.s.ImageWidth, 4u);
  EXPECT_EQ(h.out.number(512), 77u);
  EXPECT_EQ(h.out.tags.at(529).values, coefficients);
  EXPECT_EQ(h.out.tags.at(273).count, 1u);
}

// One image and the geometry expected for it. The fields up to compression describe the input, the
// rest what IFD_second_scan and the writer should work out; compression 1 makes run_head compress
// and 5 makes it decompress.
struct GeometryCase {
  const char* why;
  uint32_t width, length;
  std::vector<uint32_t> bits;
  uint32_t spp, planar, compression;
  uint64_t bytes_per_row, rows_per_strip, strip_bytes, image_bytes;
  uint32_t strips;
};

TEST(TiffReader, Geometry) {
  // For rows of 1000 bytes, 8192 / 1000 gives 8 rows or 8000 bytes a strip, and 100 rows need 13
  // strips, or 39 over three planes. RowsPerStrip may exceed the image when compressing: 13-byte
  // rows give 630 for an image of 10 rows.
  const GeometryCase cases[] = {
      {"8-bit grey, one strip cut into 13", 1000, 100, {8}, 1, 1, 1, 1000, 8, 8000, 100000, 13},
      {"three samples: the first BitsPerSample counts", 1000, 4, {8, 8, 8}, 3, 1, 1, 3000, 2, 6000, 12000, 2},
      {"rows of exactly 8192 bytes", 8192, 3, {8}, 1, 1, 1, 8192, 1, 8192, 3 * 8192, 3},
      {"rows over 8192 bytes get one row per strip", 8193, 3, {8}, 1, 1, 1, 8193, 1, 8193, 3 * 8193, 3},
      {"1-bit rows end on whole bytes", 100, 10, {1}, 1, 1, 1, 13, 630, 8190, 130, 1},
      {"planar 2: each plane its own strips", 1000, 100, {8, 8, 8}, 3, 2, 1, 1000, 8, 8000, 300000, 39},
      {"decompressing: one strip per plane", 1000, 100, {8, 8, 8}, 3, 2, 5, 1000, 100, 100000, 300000, 3},
      {"16-bit", 100, 100, {16}, 1, 1, 5, 200, 100, 20000, 20000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    uint64_t plane = c.bytes_per_row * c.length;
    // No RowsPerStrip is given, so the reader takes each plane as one strip, and planar 2 needs
    // one strip per sample.
    std::vector<Bytes> strips(c.planar == 2 ? c.spp : 1, Bytes(plane, 0));
    TiffBuilder b;
    b.shorts(256, {c.width}).shorts(257, {c.length}).shorts(258, c.bits).shorts(259, {c.compression})
        .shorts(262, {c.spp == 3 ? 2u : 1u}).shorts(277, {c.spp}).shorts(284, {c.planar})
        .strips(strips);
    Head h = run_head(b.build());
    ASSERT_EQ(h.result, TiffResult::kOk);
    EXPECT_EQ(h.s.BytesPerRow, c.bytes_per_row);
    EXPECT_EQ(h.s.RowsPerStrip, c.rows_per_strip);
    EXPECT_EQ(h.s.StripBytes, c.strip_bytes);
    EXPECT_EQ(h.s.ImageBytes, c.image_bytes);
    EXPECT_EQ(h.s.StripCnt, c.strips);
  }
}

// Input the converter refuses, each with the smallest file that shows it.
TEST(TiffReader, RefusedInput) {
  // The defaults describe 4 x 2 pixels of 8 bits, uncompressed, so a sound strip holds exactly 8
  // bytes.
  auto base = [](uint32_t width = 4, uint32_t bits = 8, uint32_t compression = 1) {
    TiffBuilder b;
    b.shorts(256, {width}).shorts(257, {2}).shorts(258, {bits}).shorts(259, {compression})
        .shorts(262, {1});
    return b;
  };
  // The file is taken by value and overwritten in place, so the good one stays intact for the next
  // case and its size never changes.
  auto patched = [](Bytes f, size_t at, Bytes with) {
    std::copy(with.begin(), with.end(), f.begin() + static_cast<ptrdiff_t>(at));
    return f;
  };
  Bytes good = base().strips({Bytes(8, 0)}).build();
  // The low byte of the directory's offset is the whole offset as long as the directory starts
  // below 256.
  uint32_t ifd = good[4];
  // Each case breaks one rule of the reader. The 16 x 16 tile needs 256 bytes but counts 8; a
  // count of 255 entries needs 3060 bytes; and a 0-byte LZW strip is tolerated only when it is the
  // single strip and its offset is inside the file.
  struct Case {
    const char* why;
    Bytes file;
    TiffResult expected;
  } cases[] = {
      {"empty file", {}, TiffResult::kNotTiff},
      {"not a byte-order mark", patched(good, 0, {'X', 'X'}), TiffResult::kNotTiff},
      {"version other than 42", patched(good, 2, {41, 0}), TiffResult::kNotTiff},
      {"BigTIFF whose offsets are not 8 bytes", patched(good, 2, {43, 0, 4, 0}), TiffResult::kNotTiff},
      {"directory past the end", patched(good, 4, {0xF0, 0xFF, 0, 0}), TiffResult::kDamaged},
      {"entries past the end", patched(good, ifd, {0xFF, 0x00}), TiffResult::kDamaged},
      {"a tile shorter than its rows", base().longs(322, {16}).longs(323, {16}).longs(324, {8}).longs(325, {8}).build(),
       TiffResult::kDamaged},
      {"strip past the end", base().strips({Bytes(4, 0)}).build(), TiffResult::kDamaged},
      {"no strip offsets", base().build(), TiffResult::kDamaged},
      {"strip offsets past the end", base().raw(273, 4, 100000, Bytes(8, 0)).build(),
       TiffResult::kDamaged},
      {"width 0", base(0).strips({Bytes(8, 0)}).build(), TiffResult::kDamaged},
      {"a fill order TIFF does not define", base().shorts(266, {3}).strips({Bytes(8, 0)}).build(),
       TiffResult::kUnsupported},
      {"samples of unequal sizes (8, 16, 8)",
       TiffBuilder().shorts(256, {4}).shorts(257, {2}).shorts(258, {8, 16, 8}).shorts(259, {1})
           .shorts(262, {2}).shorts(277, {3}).strips({Bytes(32, 0)}).build(),
       TiffResult::kUnsupported},
      {"predictor 2 on 4-bit LZW samples",
       base(4, 4, 5).shorts(317, {2}).strips({Bytes(8, 0)}).build(),
       TiffResult::kUnsupported},
      {"an LZW strip of 0 bytes among others",
       base(4, 8, 5).shorts(278, {1}).raw(273, 4, 2, {8, 0, 0, 0, 8, 0, 0, 0}).raw(279, 4, 2, Bytes(8, 0)).build(),
       TiffResult::kDamaged},
      {"a single LZW strip of 0 bytes at offset 0",
       base(4, 8, 5).raw(273, 4, 1, {0, 0, 0, 0}).raw(279, 4, 1, {0, 0, 0, 0}).build(),
       TiffResult::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run_head(c.file).result, c.expected);
  }
}

// BigTIFF counts whose bytes pass 64 bits (2^61 LONG8 values are 2^64
// bytes, which wraps to 0): the bytes are never taken as small. A count the
// image needs makes the input damaged; any other entry goes.
TEST(TiffReader, CountsWhoseBytesPass64BitsAreNeverTaken) {
  // The low n bytes of v, lowest first, as a little-endian file stores them.
  auto le = [](uint64_t v, int n) {
    Bytes b(n);
    for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // Builds a 4 x 2 image plus the given entries. A TileOffsets entry turns it into a tiled image,
  // and the tile's size and byte count are then supplied so that the huge count is the only thing
  // wrong.
  auto image = [&](std::vector<BigEntry> more) {
    std::vector<BigEntry> e = {{256, 3, 1, le(4, 2)}, {257, 3, 1, le(2, 2)}, {259, 3, 1, le(1, 2)},
                               {262, 3, 1, le(1, 2)}};
    bool tiled = false;
    for (auto& m : more) {
      tiled |= m.tag == 324;
      e.push_back(m);
    }
    if (tiled) {
      e.push_back({322, 3, 1, le(16, 2)});
      e.push_back({323, 3, 1, le(16, 2)});
      e.push_back({325, 16, 1, le(256, 8)});
    }
    return bigtiff_file(e, tiled ? std::vector<Bytes>{} : std::vector<Bytes>{Bytes(8, 0)});
  };
  // Both powers give 2^64 bytes: 2^61 values of 8 bytes, or 2^63 SHORTs of 2. Wrapped to 0, they
  // would seem to fit in the entry.
  const uint64_t k2to61 = uint64_t{1} << 61, k2to63 = uint64_t{1} << 63;
  struct Case {
    const char* why;
    Bytes file;
    TiffResult expected;
  } cases[] = {
      {"TileOffsets of 2^61 LONG8", image({{324, 16, k2to61, le(16, 8)}}), TiffResult::kDamaged},
      {"StripByteCounts of 2^61 LONG8", image({{279, 16, k2to61, le(16, 8)}}), TiffResult::kDamaged},
      {"BitsPerSample of 2^63 SHORT", image({{258, 3, k2to63, le(16, 8)}}), TiffResult::kDamaged},
      {"a private tag of 2^61 DOUBLE", image({{65000, 12, k2to61, le(16, 8)}}), TiffResult::kOk},
      {"a sound BigTIFF file", image({}), TiffResult::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Head h = run_head(c.file);
    EXPECT_EQ(h.result, c.expected);
    // Refused files have no finished directory to inspect; the loop below is for those that
    // convert.
    if (h.result != TiffResult::kOk) continue;
    for (const IfdEntry& e : h.s.ifd) {
      EXPECT_NE(e.tag, 65000) << "the private tag is left out";
      EXPECT_LE(e.value_bytes(), c.file.size());
    }
  }
}

TEST(TiffFormat, CharToIntAndIntToChar) {
  EXPECT_EQ(CharToInt(0x12, 0x34, 0x56, 0xF8), 0x123456F8u);
  uint8_t b[4] = {};
  IntToChar(b, 0xA1B2C3D4, 4);
  // IntToChar stores the lowest byte first while CharToInt takes the highest first, so the indexes
  // run backwards.
  EXPECT_EQ(CharToInt(b[3], b[2], b[1], b[0]), 0xA1B2C3D4u);
  IntToChar(b, 0xFFFF0102, 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 0xB2) << "only n bytes are stored";
}

}  // namespace
