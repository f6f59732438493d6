// The TIFF directory as the converter reads and rewrites it.
//
// Format notes. A TIFF file starts with an 8-byte header: "II" (little-endian)
// or "MM" (big-endian), the number 42, and the offset of the first image file
// directory (IFD). An IFD is a 2-byte entry count, 12-byte entries sorted by
// tag, and the 4-byte offset of the next IFD (0 after the last). An entry is
// tag (2), field type (2), count (4) and a 4-byte field that holds the values
// themselves when they take four bytes or fewer, and otherwise their offset
// in the file. All numbers are in the header's byte order.
//
// BigTIFF (version 43) has a 16-byte header (43, then 8 and 0: the size of
// an offset, then an 8-byte first offset), an 8-byte entry count, 20-byte
// entries (count and field of 8 bytes each, values of up to 8 bytes in the
// field) and an 8-byte next offset; offsets and counts may be LONG8.
//
// Every image directory is converted, one after the other, each with its own
// TiffState: those of the main chain and those SubIFDs entries lead to
// (reduced images, masks, thumbnails: chains of directories of their own,
// which may have SubIFDs in turn). The reader (tiff_reader.cc) loads every
// entry with its values; the writer (tiff_writer.cc) lays out each
// directory's head in the output (directory, then its out-of-entry values)
// ahead of its image data (tiff_image.h). The offsets that lead from one
// directory to another (next directory, SubIFDs values) are written once
// the directory they lead to has its place.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "converter/tiff/tiff_result.h"

// ---- Numbers in file form ---------------------------------------------------

/// b3 * 2^24 + b2 * 2^16 + b1 * 2^8 + b0, each byte taken as unsigned:
/// callers pass a little-endian field from its last byte to its first.
uint32_t CharToInt(unsigned b3, unsigned b2, unsigned b1, unsigned b0);

/// Stores the low `n` bytes (2 or 4) of `number` at `dst`, little-endian.
void IntToChar(uint8_t* dst, uint32_t number, int n);

/// The file's byte order; every number read or written goes through it.
struct ByteOrder {
  bool big = false;  // "MM"
  uint16_t get16(const uint8_t* p) const;
  uint32_t get32(const uint8_t* p) const;
  void put16(uint8_t* p, uint16_t v) const;
  void put32(uint8_t* p, uint32_t v) const;
  uint64_t get64(const uint8_t* p) const;
  void put64(uint8_t* p, uint64_t v) const;
};

// ---- Sizes from the file's numbers -----------------------------------------

/// Counts, sizes and offsets come from the file and may be anything. Every
/// product of a count by a size and every sum of an offset and a length is
/// worked out by these two: a result past 64 bits saturates at
/// kPastAnyFile, larger than any file, so that every bound it then meets
/// refuses it (a BigTIFF count of 2^61 LONG8 values does not wrap to 0).
inline constexpr uint64_t kPastAnyFile = UINT64_MAX;
inline uint64_t bytes_of(uint64_t count, uint64_t size) {
  uint64_t bytes;
  return __builtin_mul_overflow(count, size, &bytes) ? kPastAnyFile : bytes;
}
inline uint64_t end_of(uint64_t offset, uint64_t length) {
  uint64_t end;
  return __builtin_add_overflow(offset, length, &end) ? kPastAnyFile : end;
}
/// Whether `length` bytes from `offset` on lie within the first `limit`
/// bytes (limit below kPastAnyFile).
inline bool lies_within(uint64_t offset, uint64_t length, uint64_t limit) {
  return end_of(offset, length) <= limit;
}

// ---- Field types ------------------------------------------------------------

enum TiffType : uint16_t {
  kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4,
  kTypeRational = 5, kTypeIfd = 13, kTypeLong8 = 16, kTypeIfd8 = 18,
};

/// Bytes per value of a field type; 0 for a type TIFF does not define.
uint32_t tiff_type_size(uint16_t type);

// ---- Tags the converter acts on ---------------------------------------------

enum TiffTag : uint16_t {
  kTagImageWidth = 256, kTagImageLength = 257, kTagBitsPerSample = 258,
  kTagCompression = 259, kTagPhotometric = 262, kTagFillOrder = 266,
  kTagStripOffsets = 273, kTagSamplesPerPixel = 277, kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279, kTagXResolution = 282, kTagYResolution = 283,
  kTagPlanarConfig = 284, kTagFreeOffsets = 288, kTagFreeByteCounts = 289,
  kTagResolutionUnit = 296, kTagPredictor = 317, kTagTileWidth = 322,
  kTagTileLength = 323, kTagTileOffsets = 324, kTagTileByteCounts = 325,
  kTagSubIfds = 330, kTagGlobalParametersIfd = 400, kTagJpegInterchange = 513,
  kTagJpegInterchangeLength = 514, kTagYCbCrSubsampling = 530, kTagImageDepth = 32997,
  kTagTileDepth = 32998, kTagExifIfd = 34665, kTagGpsIfd = 34853, kTagInteropIfd = 40965,
};

// ---- The directory ----------------------------------------------------------

/// One directory entry. `field` keeps the value field as in the file (its
/// first `room` bytes); `data` holds the values of an entry whose values do
/// not fit in the field (loaded by IFD_second_scan), in file form.
struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  std::array<uint8_t, 8> field{};
  uint8_t room = 4;  // bytes of the value field: 4, or 8 in BigTIFF (the
                     // input's as read, the output's once planned)
  std::vector<uint8_t> data;
  bool added = false;  // put in by the writer, not read from the input
  // An Exif, GPS, Interoperability or GlobalParameters pointer: the
  // sub-directory it leads to, with its values, copied whole (the writer
  // serialises it into data).
  bool is_sub = false;
  std::vector<IfdEntry> sub;
  // JPEGInterchangeFormat: its one value is the offset of the bytes in
  // `data` (JPEGInterchangeFormatLength of them), which are copied with it.
  bool is_block = false;
  uint64_t block_at = 0;  // where the writer puts what the entry points at

  /// Bytes of all values: count x the type's size (kPastAnyFile when that
  /// passes 64 bits).
  uint64_t value_bytes() const { return bytes_of(count, tiff_type_size(type)); }
  bool out_of_entry() const { return value_bytes() > room; }
  /// The values in file form, wherever they are kept.
  const uint8_t* values() const { return out_of_entry() ? data.data() : field.data(); }
  /// Whether the output holds something this entry points at.
  bool has_block() const { return out_of_entry() || is_sub || is_block; }
};

/// One array-valued tag as the reader sees it: the input's chunk tables and
/// the tags whose values set the geometry. Value i is read by slot_value.
struct multi_value {
  uint16_t tag = 0;
  bool present = false;
  uint64_t count = 0;      // number of values
  uint16_t elem_size = 0;  // 2 for SHORT, 4 for LONG, 8 for LONG8 (1 for BYTE)
  std::vector<uint8_t> data;  // count x elem_size bytes, file form
};

/// The array tags; ifd_m has one slot per tag, in this order. In a tiled
/// image the StripOffsets and StripByteCounts slots hold TileOffsets and
/// TileByteCounts: both list the image's chunks.
inline constexpr std::array<uint16_t, 9> kArrayTags = {
    kTagBitsPerSample, kTagStripOffsets, kTagStripByteCounts,
    280 /*MinSampleValue*/, 281 /*MaxSampleValue*/, 291 /*GrayResponseCurve*/,
    297 /*PageNumber*/, 301 /*TransferFunction*/, 320 /*ColorMap*/};
enum Slot { kSlotBitsPerSample = 0, kSlotStripOffsets = 1, kSlotStripByteCounts = 2 };

/// What is done with a directory's image data.
enum class Action {
  kDecompress,  // LZW to none
  kCompress,    // none to LZW
  kCopy,        // already in the wanted compression: chunks copied as they are
};

/// Everything the conversion of one directory knows about its input and
/// output. Invariants:
///  1. `ifd` is sorted by tag, with no tag twice, and holds only entries the
///     output keeps (the free-space tables, entries of unknown types,
///     pointers that lead nowhere and broken entries the image does not
///     need are dropped).
///  2. After IFD_second_scan every out-of-entry entry has its `data` loaded,
///     every metadata pointer its `sub`, and every slot of `ifd_m` its values
///     in `data`.
///  3. sof_n and sbc_n end with exactly StripCnt values each.
///  4. A SubIFDs entry is kept only with sub_links values, which the writer
///     leaves as zeros: the driver writes them once the images have their
///     places (as it does the next-directory offset).
struct TiffState {
  int fin = -1;
  int fout = -1;
  uint64_t fin_size = 0;

  // Header and directory as read.
  uint8_t headbuf[16] = {};
  ByteOrder order;
  bool big_in = false;      // the input is BigTIFF
  bool big_out = false;     // the output is (BigTIFF in, or a TIFF input
                            // whose output would not fit 32-bit offsets)
  uint64_t IFDAddr = 0;     // where this directory is in the input
  uint64_t NextIFD = 0;     // the input's next-directory offset
  std::vector<IfdEntry> ifd;

  // What the first scan notes.
  std::array<multi_value, 9> ifd_m;
  bool ifd_XR_flag = false, ifd_YR_flag = false, ifd_RU_flag = false,
       ifd_RPS_flag = false;
  int add_ifd_cnt = 0;  // entries the writer adds (StripByteCounts,
                        // RowsPerStrip, XResolution, YResolution, ResolutionUnit)

  // Image description.
  uint32_t ImageWidth = 0;
  uint32_t ImageLength = 0;
  uint16_t BitsPerSample = 1;  // TIFF's default: bilevel images may omit it
  uint16_t SamplesPerPixel = 1;
  uint16_t Compress = 0;
  bool compression_present = false;
  Action action = Action::kCopy;
  uint16_t PlanarConfig = 1;
  uint16_t Predictor = 1;
  uint16_t FillOrder = 1;
  uint16_t Photometric = 0;
  bool tiled = false;          // TileWidth and TileLength given
  uint32_t TileWidth = 0;
  uint32_t TileLength = 0;
  uint32_t Planes = 1;         // planes stored apart: SamplesPerPixel when planar 2
  uint32_t TileDepth = 1;      // slices in a tile of a volume (copied only)
  uint32_t RowGroup = 1;       // rows stored together (YCbCr subsampling)
  uint64_t BytesPerRow = 0;    // bytes of one row group of one plane (of a tile)
  uint32_t InRowsPerStrip = 0; // the input's rows per strip (TileLength)
  uint32_t InStripsPerPlane = 0;  // strips (tiles) of one plane
  uint64_t InChunks = 0;       // strips or tiles of all planes
  uint32_t RowsPerStrip = 0;   // rows per output strip
  uint64_t StripBytes = 0;     // bytes per output strip before compression
  uint64_t ImageBytes = 0;     // bytes of the whole image, all planes

  // The output's layout as the option form asks for it (ConvertOptions);
  // the defaults are the three-argument form's.
  uint64_t out_strip_bytes = 0;  // strips of at most this many bytes; 0: its rule
  bool keep_strips = false;      // strips of the input's rows per strip
  bool add_predictor = false;    // compressing: differencing before LZW
  uint16_t OutPredictor = 1;     // the predictor the output's LZW data carries
  unsigned max_threads = 0;      // the most threads its chunks are coded on; 0: any

  // Output.
  bool first_dir = true;    // the first directory: the header and the pinned
                            // layout; later ones start on a word boundary
  uint64_t out_start = 0;   // where the output ends before this directory
  uint64_t out_base = 0;    // where this directory starts in the output
  uint64_t sub_links = 0;   // SubIFDs values the output keeps (set by the driver)
  uint64_t next_at = 0;     // where the output holds the next-directory offset
  uint64_t sub_links_at = 0;  // and where the first SubIFDs value (planned)
  uint64_t StripCnt = 0;
  std::vector<uint64_t> sof_n;  // output chunk offsets
  std::vector<uint64_t> sbc_n;  // output chunk byte counts
  uint64_t head_bytes = 0;      // H: the head after the header
  int write_error = 0;          // after a kWriteFailed: the failed write's
                                // errno, or 0 when the system gave none

  bool input_uncompressed() const { return Compress == 1; }
  /// The compression the output's entry names.
  uint16_t output_compression() const {
    return action == Action::kCopy ? Compress : action == Action::kCompress ? 5 : 1;
  }
  /// Bytes of an offset in the input and in the output: 4, or 8 in BigTIFF.
  uint32_t in_offset_bytes() const { return big_in ? 8 : 4; }
  uint32_t out_offset_bytes() const { return big_out ? 8 : 4; }
  /// An offset read from the input, and one stored in the output's form.
  uint64_t get_offset(const uint8_t* p) const { return big_in ? order.get64(p) : order.get32(p); }
  void put_offset(uint8_t* p, uint64_t v) const {
    if (big_out) order.put64(p, v);
    else order.put32(p, static_cast<uint32_t>(v));
  }
};

// ---- Reader (tiff_reader.cc) ------------------------------------------------

/// Reads the header from `fin`: the byte order, the format and the first
/// directory's offset (into IFDAddr). kNotTiff or kOk.
TiffResult read_header(TiffState& s);

/// Reads the directory at IFDAddr: its entries, NextIFD and the Compression
/// entry. kDamaged when it lies outside the file, kNoMemory, or kOk.
TiffResult read_directory(TiffState& s);

/// Notes the flags and array slots, drops the entries the output cannot
/// keep, counts the entries to add.
TiffResult IFD_first_scan(TiffState& s);

/// Loads every out-of-entry value and the slots' values, and works out the
/// geometry; kDamaged, kUnsupported or kNoMemory when they do not hold. An
/// entry the image does not need whose values lie outside the file is
/// dropped.
TiffResult IFD_second_scan(TiffState& s);

/// The offsets of the directories that the SubIFDs entry of the directory
/// in `s` (after read_directory) lists, in order; none when it has none or
/// its values lie outside the file. kNoMemory or kOk.
TiffResult sub_ifd_offsets(const TiffState& s, std::vector<uint64_t>* offsets);

/// Value i of a slot, in the file's byte order.
uint64_t slot_value(const TiffState& s, const multi_value& m, uint64_t i);

/// Value i of an entry of an integer type; 0 for a negative one.
uint32_t entry_number(const TiffState& s, const IfdEntry& e, uint64_t i = 0);
/// The same, but a LONG8 or IFD8 value (an offset in BigTIFF) whole.
uint64_t entry_offset(const TiffState& s, const IfdEntry& e, uint64_t i = 0);

/// Rows in input strip `strip` of a plane, and its bytes when uncompressed.
uint32_t input_strip_rows(const TiffState& s, uint32_t strip);
uint64_t input_strip_bytes(const TiffState& s, uint32_t strip);
/// Bytes of input chunk k (a strip or a tile, of any plane) uncompressed.
uint64_t input_chunk_bytes(const TiffState& s, uint64_t k);

// ---- Writer (tiff_writer.cc) ------------------------------------------------

/// Plans the output chunks (StripCnt), rewrites and adds the entries and
/// gives every value its place in the output's format (big_out); *end is
/// where this directory's head ends (out_base + its size), and next_at and
/// sub_links_at are set. Run once per state, by pre_write_head_IFD or by a
/// caller that only wants the size. kUnsupported when the directory cannot
/// be written (too many entries or chunks).
TiffResult plan_head(TiffState& s, uint64_t* end);

/// plan_head, then writes the header (first directory only) and reserves
/// the head as zeros from out_start on; leaves fout at the first chunk.
/// kTooLarge when a TIFF (not BigTIFF) output would pass 4 GiB. The
/// writes below set s.write_error with a kWriteFailed.
TiffResult pre_write_head_IFD(TiffState& s);

/// Fills in the chunk tables and writes the directory and its values into
/// the reserved head; the next-directory offset and the SubIFDs values are
/// left 0 (see write_link).
TiffResult write_multi_value_IFD(TiffState& s);

/// Writes `target`, the offset of a directory, in the output's format at
/// `at` (a next_at, or a SubIFDs value from sub_links_at on) of s.fout.
TiffResult write_link(TiffState& s, uint64_t at, uint64_t target);

/// Inserts an entry at its place in tag order (flag false), or rewrites the
/// entry with that tag (flag true; inserted when there is none).
void add_one_ifd(TiffState& s, bool flag, uint16_t tag, uint16_t type,
                 uint64_t count, uint64_t value);
