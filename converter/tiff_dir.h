// The TIFF directory as the converter reads and rewrites it.
//
// Format notes. A TIFF file starts with an 8-byte header: "II" (little-endian)
// or "MM" (big-endian), the number 42, and the offset of the first image file
// directory (IFD). An IFD is a 2-byte entry count, 12-byte entries sorted by
// tag, and the 4-byte offset of the next IFD. An entry is tag (2), field type
// (2), count (4) and a 4-byte field that holds the values themselves when
// they take four bytes or fewer, and otherwise their offset in the file. All
// numbers are in the header's byte order.
//
// Only the first IFD is converted. The reader (tiff_reader.cc) loads every
// entry with its values; the writer (tiff_writer.cc) lays out the output's
// head: header, directory, then the out-of-entry values, then the strips.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "converter/qeflzw.h"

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
};

// ---- Field types ------------------------------------------------------------

enum TiffType : uint16_t {
  kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4,
  kTypeRational = 5, kTypeIfd = 13, kTypeIfd8 = 18,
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
  kTagSubIfds = 330, kTagYCbCrSubsampling = 530, kTagExifIfd = 34665,
  kTagGpsIfd = 34853, kTagInteropIfd = 40965,
};

// ---- The directory ----------------------------------------------------------

/// One directory entry. `field` keeps the 4 bytes of the value field as in
/// the file; `data` holds the values of an entry whose values do not fit in
/// the field (loaded by IFD_second_scan), in file form.
struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::array<uint8_t, 4> field{};
  std::vector<uint8_t> data;
  bool added = false;  // put in by the writer, not read from the input
  // An Exif, GPS or Interoperability pointer: the sub-directory it leads
  // to, with its values, copied whole (the writer serialises it into data).
  bool is_sub = false;
  std::vector<IfdEntry> sub;

  /// Bytes of all values: count x the type's size.
  uint64_t value_bytes() const { return uint64_t{count} * tiff_type_size(type); }
  bool out_of_entry() const { return value_bytes() > 4; }
  /// The values in file form, wherever they are kept.
  const uint8_t* values() const { return out_of_entry() ? data.data() : field.data(); }
};

/// One array-valued tag as the reader sees it: the input strip tables and
/// the tags whose values set the geometry. Value i is read by slot_value.
struct multi_value {
  uint16_t tag = 0;
  bool present = false;
  uint32_t count = 0;      // number of values
  uint16_t elem_size = 0;  // 2 for SHORT, 4 for LONG (1 for BYTE)
  std::vector<uint8_t> data;  // count x elem_size bytes, file form
  uint32_t value = 0;      // the entry's value field (an offset when out of entry)
};

/// The array tags; ifd_m has one slot per tag, in this order.
inline constexpr std::array<uint16_t, 9> kArrayTags = {
    kTagBitsPerSample, kTagStripOffsets, kTagStripByteCounts,
    280 /*MinSampleValue*/, 281 /*MaxSampleValue*/, 291 /*GrayResponseCurve*/,
    297 /*PageNumber*/, 301 /*TransferFunction*/, 320 /*ColorMap*/};
enum Slot { kSlotBitsPerSample = 0, kSlotStripOffsets = 1, kSlotStripByteCounts = 2 };

/// Everything one conversion knows about its input and output. Invariants:
///  1. `ifd` is sorted by tag, with no tag twice, and holds only entries the
///     output keeps (SubIFDs, the free-space tables, entries of unknown
///     types and metadata pointers that lead nowhere are dropped).
///  2. After IFD_second_scan every out-of-entry entry has its `data` loaded,
///     every metadata pointer its `sub`, and every slot of `ifd_m` its values
///     in `data`.
///  3. sof_n and sbc_n end with exactly StripCnt values each.
struct TiffState {
  int fin = -1;
  int fout = -1;
  uint64_t fin_size = 0;

  // Header and directory as read.
  uint8_t headbuf[8] = {};
  ByteOrder order;
  uint32_t IFDAddr = 0;
  uint32_t EntryCount = 0;  // entries in the input's directory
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
  uint16_t PlanarConfig = 1;
  uint16_t Predictor = 1;
  uint16_t FillOrder = 1;
  uint16_t Photometric = 0;
  uint32_t Planes = 1;         // planes stored apart: SamplesPerPixel when planar 2
  uint32_t RowGroup = 1;       // rows stored together (YCbCr subsampling)
  uint64_t BytesPerRow = 0;    // bytes of one row group of one plane
  uint32_t InRowsPerStrip = 0; // the input's rows per strip
  uint32_t InStripsPerPlane = 0;
  uint32_t RowsPerStrip = 0;   // rows per output strip
  uint64_t StripBytes = 0;     // bytes per output strip before compression
  uint64_t ImageBytes = 0;     // bytes of the whole image, all planes

  // Output.
  uint32_t StripCnt = 0;
  std::vector<uint32_t> sof_n;  // output strip offsets
  std::vector<uint32_t> sbc_n;  // output strip byte counts
  uint64_t head_bytes = 0;      // H: the head after the 8-byte header

  bool compressing() const { return Compress == 1; }
};

// ---- Reader (tiff_reader.cc) ------------------------------------------------

/// Reads the header and the first directory from `fin` into `s`: kNotTiff,
/// kBigTiff, kDamaged, kNoMemory or kDone. Finds the Compression entry.
ConvertResult read_header_and_directory(TiffState& s);

/// Notes the flags and array slots, drops the entries the output cannot
/// keep, counts the entries to add; kTiled for a tiled image.
ConvertResult IFD_first_scan(TiffState& s);

/// Loads every out-of-entry value and the slots' values, and works out the
/// geometry; kDamaged, kUnsupported or kNoMemory when they do not hold.
ConvertResult IFD_second_scan(TiffState& s);

/// Value i of a slot, in the file's byte order.
uint32_t slot_value(const TiffState& s, const multi_value& m, uint32_t i);

/// First value of an entry of type BYTE, SHORT or LONG.
uint32_t entry_number(const TiffState& s, const IfdEntry& e, uint32_t i = 0);

/// Rows in input strip `strip` of a plane, and its bytes when uncompressed.
uint32_t input_strip_rows(const TiffState& s, uint32_t strip);
uint64_t input_strip_bytes(const TiffState& s, uint32_t strip);

// ---- Writer (tiff_writer.cc) ------------------------------------------------

/// Plans the output strips (StripCnt), works out the head's size, writes the
/// header and reserves the head as zeros; leaves fout at the first strip.
ConvertResult pre_write_head_IFD(TiffState& s);

/// Rewrites and adds the entries, lays out their values and writes the
/// directory and values into the reserved head.
ConvertResult write_multi_value_IFD(TiffState& s);

/// Inserts an entry at its place in tag order (flag false), or rewrites the
/// entry with that tag (flag true; inserted when there is none).
void add_one_ifd(TiffState& s, bool flag, uint16_t tag, uint16_t type,
                 uint32_t count, uint32_t value);

/// Releases the directory's values and the strip tables.
void free_memory(TiffState& s);
