// Reading the header and a directory, loading the values, and working out
// the geometry that drives the conversion of the image data.
//
// Every offset and count that comes from the file is checked against the
// file's size before anything is read or allocated for it, with the sizes
// worked out by bytes_of and end_of (tiff_dir.h), which cannot wrap.
#include <unistd.h>

#include <algorithm>
#include <new>

#include "converter/tiff/tiff_dir.h"
#include "platform/full_io.h"

namespace {

// Reads exactly `count` bytes at `offset`; false on a short or failed read.
bool read_at(const TiffState& s, uint64_t offset, void* buf, uint64_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  auto call = [&](size_t done, size_t left) {
    return pread(s.fin, p + done, left, static_cast<off_t>(offset + done));
  };
  return full_io::transfer(call, count) == count;
}

bool within_file(const TiffState& s, uint64_t offset, uint64_t count) {
  return lies_within(offset, count, s.fin_size);
}

IfdEntry* find_entry(TiffState& s, uint16_t tag) {
  for (auto& e : s.ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Sizes of a directory's parts: TIFF, or BigTIFF.
struct DirLayout {
  uint32_t count_bytes, entry_bytes;
  explicit DirLayout(const TiffState& s)
      : count_bytes(s.big_in ? 8 : 2), entry_bytes(s.big_in ? 20 : 12) {}
};

// Reads the entry count and the entries of the directory at `at`; false
// when they do not lie inside the file.
bool read_entries(const TiffState& s, uint64_t at, std::vector<IfdEntry>* entries,
                  uint64_t* end) {
  DirLayout d(s);
  uint8_t countbuf[8];
  if (at < 8 || !within_file(s, at, d.count_bytes) || !read_at(s, at, countbuf, d.count_bytes))
    return false;
  uint64_t n = s.big_in ? s.order.get64(countbuf) : s.order.get16(countbuf);
  uint64_t bytes = bytes_of(n, d.entry_bytes);
  if (!within_file(s, at + d.count_bytes, bytes)) return false;
  std::vector<uint8_t> raw(bytes);
  if (!read_at(s, at + d.count_bytes, raw.data(), raw.size())) return false;
  entries->resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + d.entry_bytes * i;
    IfdEntry& e = (*entries)[i];
    e.tag = s.order.get16(p);
    e.type = s.order.get16(p + 2);
    e.room = static_cast<uint8_t>(s.in_offset_bytes());
    e.count = s.big_in ? s.order.get64(p + 4) : s.order.get32(p + 4);
    const uint8_t* field = p + (s.big_in ? 12 : 8);
    std::copy(field, field + e.room, e.field.begin());
  }
  *end = at + d.count_bytes + raw.size();
  // The output must list its tags in ascending order; a tag given twice is
  // kept once, the first time, as libtiff does.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  entries->erase(std::unique(entries->begin(), entries->end(),
                             [](const IfdEntry& a, const IfdEntry& b) { return a.tag == b.tag; }),
                 entries->end());
  return true;
}

bool offset_type(uint16_t type) {
  return type == kTypeLong || type == kTypeIfd || type == kTypeLong8 || type == kTypeIfd8;
}

// The sub-directories that are copied with their values.
bool metadata_pointer(const IfdEntry& e) {
  switch (e.tag) {
    case kTagExifIfd: case kTagGpsIfd: case kTagInteropIfd: case kTagGlobalParametersIfd:
      break;
    default:
      return false;
  }
  return e.count == 1 && offset_type(e.type);
}

// SubIFDs: the offsets of images of their own, each the first of a chain of
// directories, which the driver converts after this one.
bool sub_images_pointer(const IfdEntry& e) { return e.tag == kTagSubIfds && e.count > 0 && offset_type(e.type); }

// Entries the output cannot keep: pointers of another type than offsets,
// the free-space tables of the input's layout, and entries of a type TIFF
// does not define (their values' size is unknown).
bool dropped_from_output(const IfdEntry& e) {
  if (metadata_pointer(e) || sub_images_pointer(e)) return false;
  switch (e.tag) {
    case kTagSubIfds: case kTagExifIfd: case kTagGpsIfd: case kTagInteropIfd:
    case kTagGlobalParametersIfd: case kTagFreeOffsets: case kTagFreeByteCounts:
      return true;
    default:
      return tiff_type_size(e.type) == 0 || e.type == kTypeIfd || e.type == kTypeIfd8;
  }
}

// The entries the conversion reads: broken, they make the image unreadable.
bool needed_for_image(uint16_t tag) {
  switch (tag) {
    case kTagImageWidth: case kTagImageLength: case kTagBitsPerSample: case kTagCompression:
    case kTagPhotometric: case kTagFillOrder: case kTagStripOffsets: case kTagSamplesPerPixel:
    case kTagRowsPerStrip: case kTagStripByteCounts: case kTagPlanarConfig: case kTagPredictor:
    case kTagTileWidth: case kTagTileLength: case kTagTileOffsets: case kTagTileByteCounts:
    case kTagYCbCrSubsampling: case kTagImageDepth: case kTagTileDepth:
      return true;
    default:
      return false;
  }
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

uint32_t entry_number(const TiffState& s, const IfdEntry& e, uint64_t i) {
  if (i >= e.count) return 0;
  if (e.out_of_entry() && e.data.size() < e.value_bytes()) return 0;  // not loaded yet
  const uint8_t* v = e.values();
  // Writers use any integer type for these; a negative value or one past 32
  // bits means nothing here and reads as 0.
  switch (e.type) {
    case kTypeByte: return v[i];
    case kTypeShort: return s.order.get16(v + 2 * i);
    case kTypeLong: case kTypeIfd: return s.order.get32(v + 4 * i);
    case 6: return static_cast<int8_t>(v[i]) < 0 ? 0 : v[i];
    case 8: return static_cast<int16_t>(s.order.get16(v + 2 * i)) < 0 ? 0 : s.order.get16(v + 2 * i);
    case 9: return static_cast<int32_t>(s.order.get32(v + 4 * i)) < 0 ? 0 : s.order.get32(v + 4 * i);
    case kTypeLong8: case 17: case kTypeIfd8: {
      uint64_t x = s.order.get64(v + 8 * i);
      return x > UINT32_MAX ? 0 : static_cast<uint32_t>(x);
    }
    default: return 0;
  }
}

uint64_t entry_offset(const TiffState& s, const IfdEntry& e, uint64_t i) {
  bool wide = e.type == kTypeLong8 || e.type == kTypeIfd8;
  if (!wide || i >= e.count || (e.out_of_entry() && e.data.size() < e.value_bytes())) return entry_number(s, e, i);
  return s.order.get64(e.values() + 8 * i);
}

uint64_t slot_value(const TiffState& s, const multi_value& m, uint64_t i) {
  const uint8_t* p = m.data.data() + i * m.elem_size;
  switch (m.elem_size) {
    case 1: return *p;
    case 2: return s.order.get16(p);
    case 4: return s.order.get32(p);
    default: return s.order.get64(p);
  }
}

uint32_t input_strip_rows(const TiffState& s, uint32_t strip) {
  uint64_t first = uint64_t{strip} * s.InRowsPerStrip;
  if (first >= s.ImageLength) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(s.InRowsPerStrip, s.ImageLength - first));
}

uint64_t input_strip_bytes(const TiffState& s, uint32_t strip) {
  return bytes_of(ceil_div(input_strip_rows(s, strip), s.RowGroup), s.BytesPerRow);
}

uint64_t input_chunk_bytes(const TiffState& s, uint64_t k) {
  // Every tile is whole, the edge tiles padded out; a volume's tile holds
  // TileDepth slices.
  if (s.tiled) return bytes_of(bytes_of(ceil_div(s.TileLength, s.RowGroup), s.BytesPerRow), s.TileDepth);
  return input_strip_bytes(s, static_cast<uint32_t>(k % s.InStripsPerPlane));
}

TiffResult read_header(TiffState& s) {
  if (!read_at(s, 0, s.headbuf, 8)) return TiffResult::kNotTiff;
  if (s.headbuf[0] == 'I' && s.headbuf[1] == 'I') {
    s.order.big = false;
  } else if (s.headbuf[0] == 'M' && s.headbuf[1] == 'M') {
    s.order.big = true;
  } else {
    return TiffResult::kNotTiff;
  }
  uint16_t version = s.order.get16(s.headbuf + 2);
  if (version == 42) {
    s.IFDAddr = s.order.get32(s.headbuf + 4);
    return TiffResult::kOk;
  }
  // BigTIFF: offsets of 8 bytes, then a reserved 0.
  if (version != 43 || !read_at(s, 8, s.headbuf + 8, 8) || s.order.get16(s.headbuf + 4) != 8 ||
      s.order.get16(s.headbuf + 6) != 0)
    return TiffResult::kNotTiff;
  s.big_in = s.big_out = true;
  s.IFDAddr = s.order.get64(s.headbuf + 8);
  return TiffResult::kOk;
}

TiffResult read_directory(TiffState& s) {
  uint64_t end = 0;
  if (!read_entries(s, s.IFDAddr, &s.ifd, &end)) return TiffResult::kDamaged;
  // A next offset cut off by the end of the file ends the chain.
  uint8_t next[8];
  s.NextIFD = within_file(s, end, s.in_offset_bytes()) && read_at(s, end, next, s.in_offset_bytes())
                  ? s.get_offset(next)
                  : 0;
  s.Compress = 0;
  if (IfdEntry* c = find_entry(s, kTagCompression)) {
    s.compression_present = true;
    s.Compress = static_cast<uint16_t>(entry_number(s, *c));
  }
  return TiffResult::kOk;
}

TiffResult IFD_first_scan(TiffState& s) {
  for (auto& m : s.ifd_m) m = multi_value{};
  for (size_t j = 0; j < kArrayTags.size(); ++j) s.ifd_m[j].tag = kArrayTags[j];
  // An image is tiled when it gives a tile width, as libtiff reads it. Its
  // chunk tables are TileOffsets and TileByteCounts, or when it has none,
  // the strip tables (some writers use those); tables of the other layout
  // are left over from it and dropped.
  s.tiled = find_entry(s, kTagTileWidth) != nullptr;
  if (s.tiled) {
    s.ifd_m[kSlotStripOffsets].tag = find_entry(s, kTagTileOffsets) ? kTagTileOffsets : kTagStripOffsets;
    s.ifd_m[kSlotStripByteCounts].tag =
        find_entry(s, kTagTileByteCounts) ? kTagTileByteCounts : kTagStripByteCounts;
  }
  auto stale = [&](uint16_t tag) {
    if (tag == s.ifd_m[kSlotStripOffsets].tag || tag == s.ifd_m[kSlotStripByteCounts].tag) return false;
    if (s.tiled) return tag == kTagStripOffsets || tag == kTagStripByteCounts || tag == kTagRowsPerStrip;
    return tag == kTagTileOffsets || tag == kTagTileByteCounts;
  };

  std::vector<IfdEntry> kept;
  kept.reserve(s.ifd.size());
  for (auto& e : s.ifd) {
    if (dropped_from_output(e) || stale(e.tag)) continue;
    // A resolution of another type than RATIONAL still counts as present:
    // no tag may be written twice.
    if (e.tag == kTagXResolution) s.ifd_XR_flag = true;
    if (e.tag == kTagYResolution) s.ifd_YR_flag = true;
    if (e.tag == kTagResolutionUnit) s.ifd_RU_flag = true;
    if (e.tag == kTagRowsPerStrip) s.ifd_RPS_flag = true;
    for (auto& m : s.ifd_m) {
      if (e.tag != m.tag) continue;
      m.present = true;
      m.count = e.count;
      m.elem_size = static_cast<uint16_t>(tiff_type_size(e.type));
    }
    kept.push_back(std::move(e));
  }
  s.ifd = std::move(kept);
  s.add_ifd_cnt = 5 - s.ifd_XR_flag - s.ifd_m[kSlotStripByteCounts].present -
                  s.ifd_RPS_flag - s.ifd_RU_flag - s.ifd_YR_flag;
  return TiffResult::kOk;
}

namespace {

// Reads `bytes` bytes at `offset` into e.data. Their total is bounded by the
// file's size (a few times over, for values that share bytes), so a
// directory of huge counts cannot exhaust memory; an entry that does not
// fit adds nothing to it.
TiffResult load_bytes(const TiffState& s, IfdEntry& e, uint64_t offset, uint64_t bytes,
                      uint64_t& total) {
  if (!within_file(s, offset, bytes) || end_of(total, bytes) > bytes_of(4, s.fin_size))
    return TiffResult::kDamaged;
  total += bytes;
  try {
    e.data.resize(bytes);
  } catch (const std::bad_alloc&) {
    return TiffResult::kNoMemory;
  }
  return read_at(s, offset, e.data.data(), bytes) ? TiffResult::kOk : TiffResult::kDamaged;
}

// Loads the values of an entry that keeps them outside the entry.
TiffResult load_entry_values(const TiffState& s, IfdEntry& e, uint64_t& total) {
  if (!e.out_of_entry()) return TiffResult::kOk;
  return load_bytes(s, e, s.get_offset(e.field.data()), e.value_bytes(), total);
}

// Reads the sub-directory an Exif, GPS, Interoperability or GlobalParameters
// entry points at, with all its values; an Exif directory's
// Interoperability pointer is followed in turn (depth stops loops).
// kDamaged when the directory lies outside the file: the caller then drops
// the pointer, as the image does not need it.
TiffResult load_sub_directory(const TiffState& s, IfdEntry& pointer, int depth, uint64_t& total) {
  uint64_t at = entry_offset(s, pointer);
  std::vector<IfdEntry> raw;
  uint64_t end = 0;
  if (depth > 2 || !read_entries(s, at, &raw, &end)) return TiffResult::kDamaged;
  total = end_of(total, end - at);
  if (total > bytes_of(4, s.fin_size)) return TiffResult::kDamaged;
  std::vector<IfdEntry> entries;
  for (auto& e : raw) {
    // Images hang from image directories only: a SubIFDs entry here would
    // lead into the input.
    if (dropped_from_output(e) || sub_images_pointer(e) || (e.tag != kTagInteropIfd && metadata_pointer(e)))
      continue;
    TiffResult r = metadata_pointer(e) ? load_sub_directory(s, e, depth + 1, total)
                                       : load_entry_values(s, e, total);
    if (r == TiffResult::kNoMemory) return r;
    if (r != TiffResult::kOk) continue;  // a broken part of the metadata is left out
    entries.push_back(std::move(e));
  }
  pointer.is_sub = true;
  pointer.sub = std::move(entries);
  return TiffResult::kOk;
}

// JPEGInterchangeFormat points at a JPEG stream of
// JPEGInterchangeFormatLength bytes, which is copied with it.
TiffResult load_jpeg_block(TiffState& s, IfdEntry& e, uint64_t& total) {
  IfdEntry* length = find_entry(s, kTagJpegInterchangeLength);
  if (e.count != 1 || !length || length->count != 1 || e.out_of_entry()) return TiffResult::kDamaged;
  e.is_block = true;
  return load_bytes(s, e, entry_number(s, e), entry_number(s, *length), total);
}

TiffResult load_values(TiffState& s) {
  uint64_t total = 0;
  std::vector<IfdEntry> kept;
  bool jpeg_kept = false;
  for (auto& e : s.ifd) {
    // The SubIFDs values are the driver's (they lead to directories of their
    // own), and are written anew.
    TiffResult r = metadata_pointer(e)               ? load_sub_directory(s, e, 0, total)
                   : sub_images_pointer(e)           ? TiffResult::kOk
                   : e.tag == kTagJpegInterchange    ? load_jpeg_block(s, e, total)
                                                     : load_entry_values(s, e, total);
    if (r == TiffResult::kNoMemory) return r;
    // A broken entry the image does not need is left out, as libtiff's
    // tools do; one it needs makes the input damaged.
    if (r != TiffResult::kOk) {
      if (needed_for_image(e.tag)) return r;
      continue;
    }
    if (e.tag == kTagJpegInterchange) jpeg_kept = true;
    kept.push_back(std::move(e));
  }
  // A stream length without its stream means nothing.
  if (!jpeg_kept)
    std::erase_if(kept, [](const IfdEntry& e) { return e.tag == kTagJpegInterchangeLength; });
  s.ifd = std::move(kept);
  for (auto& m : s.ifd_m) {
    if (!m.present) continue;
    IfdEntry* e = find_entry(s, m.tag);
    // A broken entry left out leaves its slot empty too.
    if (!e) m = multi_value{m.tag, false, 0, 0, {}};
    else m.data.assign(e->values(), e->values() + e->value_bytes());
  }
  return TiffResult::kOk;
}

uint32_t number_of(TiffState& s, uint16_t tag, uint32_t absent) {
  IfdEntry* e = find_entry(s, tag);
  return e && e->count > 0 ? entry_number(s, *e) : absent;
}

// The predictors LZW data may carry that the converter can undo.
bool predictor_undone(uint16_t predictor, uint16_t bits) {
  switch (predictor) {
    case 1: return true;
    case 2: return bits == 8 || bits == 16 || bits == 32 || bits == 64;
    case 3: return bits == 16 || bits == 24 || bits == 32 || bits == 64;
    default: return false;
  }
}

// The predictor compressing with differencing gives the image: 3 for
// floating point samples (SampleFormat 3) of 16, 24, 32 or 64 bits, 2 for
// other samples of 8, 16, 32 or 64 bits, and 1 (none) where neither
// applies (samples of other sizes, subsampled YCbCr), as libtiff's tools
// refuse them.
uint16_t predictor_for(TiffState& s) {
  if (s.RowGroup != 1) return 1;
  uint16_t predictor = number_of(s, 339 /*SampleFormat*/, 1) == 3 ? 3 : 2;
  return predictor_undone(predictor, s.BitsPerSample) ? predictor : 1;
}

// The description of the image from its entries; TIFF's defaults where an
// entry is absent.
TiffResult describe_image(TiffState& s) {
  s.ImageWidth = number_of(s, kTagImageWidth, 0);
  s.ImageLength = number_of(s, kTagImageLength, 0);
  s.BitsPerSample = static_cast<uint16_t>(number_of(s, kTagBitsPerSample, 1));
  s.SamplesPerPixel = static_cast<uint16_t>(number_of(s, kTagSamplesPerPixel, 1));
  s.PlanarConfig = static_cast<uint16_t>(number_of(s, kTagPlanarConfig, 1));
  s.Predictor = static_cast<uint16_t>(number_of(s, kTagPredictor, 1));
  s.FillOrder = static_cast<uint16_t>(number_of(s, kTagFillOrder, 1));
  s.Photometric = static_cast<uint16_t>(number_of(s, kTagPhotometric, 0));
  s.InRowsPerStrip = number_of(s, kTagRowsPerStrip, UINT32_MAX);
  s.TileWidth = number_of(s, kTagTileWidth, 0);
  s.TileLength = number_of(s, kTagTileLength, 0);
  uint32_t depth = number_of(s, kTagImageDepth, 1);
  s.TileDepth = s.tiled ? number_of(s, kTagTileDepth, 1) : 1;

  if ((s.FillOrder != 1 && s.FillOrder != 2) || (s.PlanarConfig != 1 && s.PlanarConfig != 2))
    return TiffResult::kUnsupported;
  // A volume (slices of ImageDepth, tiles of TileDepth) is copied as it is;
  // its samples are not laid out as the converter cuts an image.
  if (depth == 0 || s.TileDepth == 0) return TiffResult::kDamaged;
  if ((depth > 1 || s.TileDepth > 1) && s.action != Action::kCopy) return TiffResult::kUnsupported;
  // Samples of different sizes (8, 16, 8) make rows no reader lays out the
  // same way; libtiff refuses them too.
  if (IfdEntry* b = find_entry(s, kTagBitsPerSample))
    for (uint64_t i = 1; i < std::min<uint64_t>(b->count, s.SamplesPerPixel); ++i)
      if (entry_number(s, *b, i) != s.BitsPerSample) return TiffResult::kUnsupported;
  // The predictor applies to the LZW data; samples stored uncompressed
  // carry none, whatever the entry says, and copied data keeps it.
  if (s.action == Action::kDecompress && !predictor_undone(s.Predictor, s.BitsPerSample))
    return TiffResult::kUnsupported;
  s.Planes = s.PlanarConfig == 2 ? s.SamplesPerPixel : 1;
  // A tile's rows are TileWidth samples wide, whatever the image's width.
  uint32_t width = s.tiled ? s.TileWidth : s.ImageWidth;
  uint64_t samples_per_row = uint64_t{width} * (s.PlanarConfig == 2 ? 1 : s.SamplesPerPixel);
  s.BytesPerRow = (samples_per_row * s.BitsPerSample + 7) / 8;
  s.RowGroup = 1;

  // Subsampled YCbCr stores blocks of h x v luma samples followed by their
  // two chroma samples; a stored "row" is then v rows of the image.
  if (s.Photometric == 6 && s.SamplesPerPixel == 3 && s.PlanarConfig == 1) {
    uint32_t h = 2, v = 2;
    if (IfdEntry* e = find_entry(s, kTagYCbCrSubsampling); e && e->count >= 2) {
      h = entry_number(s, *e, 0);
      v = entry_number(s, *e, 1);
    }
    if (h != 1 || v != 1) {
      bool legal = (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4);
      if (!legal || (s.action == Action::kDecompress && s.Predictor != 1))
        return TiffResult::kUnsupported;
      s.RowGroup = v;
      s.BytesPerRow = (ceil_div(width, h) * (h * v + 2) * s.BitsPerSample + 7) / 8;
    }
  }
  if (s.BytesPerRow == 0 || s.ImageLength == 0 || s.SamplesPerPixel == 0) return TiffResult::kDamaged;
  // A row of 4 GiB or more cannot be coded.
  if (s.BytesPerRow > UINT32_MAX) return TiffResult::kUnsupported;
  if (s.tiled) {
    if (s.TileLength == 0) return TiffResult::kDamaged;
    if (s.TileLength % s.RowGroup != 0) return TiffResult::kUnsupported;
    s.InRowsPerStrip = s.TileLength;
    uint64_t tiles = bytes_of(ceil_div(s.ImageWidth, s.TileWidth) * ceil_div(s.ImageLength, s.TileLength),
                              ceil_div(depth, s.TileDepth));
    if (tiles > UINT32_MAX) return TiffResult::kDamaged;
    s.InStripsPerPlane = static_cast<uint32_t>(tiles);
  } else {
    if (s.InRowsPerStrip == 0) return TiffResult::kDamaged;
    if (s.InRowsPerStrip >= s.ImageLength) s.InRowsPerStrip = s.ImageLength;
    else if (s.InRowsPerStrip % s.RowGroup != 0) return TiffResult::kUnsupported;
    s.InStripsPerPlane = static_cast<uint32_t>(ceil_div(s.ImageLength, s.InRowsPerStrip));
  }
  s.InChunks = uint64_t{s.InStripsPerPlane} * s.Planes;
  return TiffResult::kOk;
}

// The input chunk tables: one offset (and byte count, when given) per strip
// or tile of every plane, each inside the file. Uncompressed chunks must
// hold their rows whole; a chunk may carry more, which is not read.
TiffResult check_chunks(TiffState& s) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  if (!so.present || so.count < s.InChunks) return TiffResult::kDamaged;
  // Chunk tables are SHORT or LONG, and LONG8 in BigTIFF.
  auto usable = [&](const multi_value& m) {
    return m.elem_size == 2 || m.elem_size == 4 || (m.elem_size == 8 && s.big_in);
  };
  if (!usable(so) || (sbc.present && !usable(sbc))) return TiffResult::kUnsupported;
  if (sbc.present && sbc.count < s.InChunks) return TiffResult::kDamaged;
  // A single LZW strip counted 0 bytes (by writers that did not know the
  // count) runs, as libtiff reads it, to the end of the file, as when the
  // count is missing; its offset must lie inside the file.
  if (sbc.present && !s.tiled && s.InChunks == 1 && !s.input_uncompressed() &&
      slot_value(s, sbc, 0) == 0) {
    uint64_t offset = slot_value(s, so, 0);
    if (offset == 0 || offset >= s.fin_size) return TiffResult::kDamaged;
    sbc.elem_size = 8;
    sbc.data.assign(8, 0);
    s.order.put64(sbc.data.data(), std::min<uint64_t>(s.fin_size - offset, UINT32_MAX));
  }
  // LZW data is copied by its byte counts.
  if (!sbc.present && !s.input_uncompressed() && s.action == Action::kCopy) return TiffResult::kDamaged;
  for (uint64_t i = 0; i < s.InChunks; ++i) {
    uint64_t offset = slot_value(s, so, i);
    uint64_t expected = input_chunk_bytes(s, i);
    uint64_t given = sbc.present ? slot_value(s, sbc, i) : expected;
    if (s.input_uncompressed()) {
      if (given < expected || !within_file(s, offset, expected)) return TiffResult::kDamaged;
    } else {
      if (sbc.present && (given == 0 || !within_file(s, offset, given)))
        return TiffResult::kDamaged;
      if (!within_file(s, offset, 1)) return TiffResult::kDamaged;
    }
  }
  return TiffResult::kOk;
}

}  // namespace

TiffResult sub_ifd_offsets(const TiffState& s, std::vector<uint64_t>* offsets) {
  offsets->clear();
  for (const IfdEntry& raw : s.ifd) {
    if (raw.tag != kTagSubIfds || !sub_images_pointer(raw)) continue;
    IfdEntry e = raw;
    uint64_t total = 0;
    TiffResult r = load_entry_values(s, e, total);
    if (r == TiffResult::kNoMemory) return r;
    if (r != TiffResult::kOk) return TiffResult::kOk;  // lies outside the file: no images
    try {
      for (uint64_t i = 0; i < e.count; ++i) offsets->push_back(entry_offset(s, e, i));
    } catch (const std::bad_alloc&) {
      return TiffResult::kNoMemory;
    }
  }
  return TiffResult::kOk;
}

TiffResult IFD_second_scan(TiffState& s) {
  TiffResult r = load_values(s);
  if (r == TiffResult::kOk) r = describe_image(s);
  if (r == TiffResult::kOk) r = check_chunks(s);
  if (r != TiffResult::kOk) return r;

  uint64_t groups = ceil_div(s.ImageLength, s.RowGroup);  // stored rows per plane
  uint64_t plane_bytes = bytes_of(s.tiled ? s.InStripsPerPlane : groups,
                                  s.tiled ? input_chunk_bytes(s, 0) : s.BytesPerRow);
  s.ImageBytes = bytes_of(plane_bytes, s.Planes);
  if (s.ImageBytes == kPastAnyFile) return TiffResult::kUnsupported;
  if (s.tiled) {
    // Tiles stay as they are: one output tile per input tile.
    s.RowsPerStrip = s.TileLength;
    s.StripBytes = input_chunk_bytes(s, 0);
  } else if (s.action != Action::kCopy && (s.keep_strips || s.out_strip_bytes > 0)) {
    // Strips as asked for: the input's rows per strip, or as many whole
    // rows as the bytes hold (at least one).
    uint64_t per_strip = s.keep_strips ? ceil_div(s.InRowsPerStrip, s.RowGroup)
                                       : std::max<uint64_t>(1, s.out_strip_bytes / s.BytesPerRow);
    per_strip = std::min(per_strip, groups);
    s.RowsPerStrip = static_cast<uint32_t>(std::min<uint64_t>(per_strip * s.RowGroup, s.ImageLength));
    s.StripBytes = per_strip * s.BytesPerRow;
  } else if (s.action == Action::kCompress) {
    // Output strips of at most 8192 bytes, whole rows; a longer row gets a
    // strip of its own.
    uint64_t per_strip = std::max<uint64_t>(1, 8192 / s.BytesPerRow);
    s.RowsPerStrip = static_cast<uint32_t>(per_strip * s.RowGroup);
    s.StripBytes = per_strip * s.BytesPerRow;
  } else if (s.action == Action::kDecompress) {
    s.RowsPerStrip = s.ImageLength;
    s.StripBytes = groups * s.BytesPerRow;
  } else {
    s.RowsPerStrip = s.InRowsPerStrip;
    s.StripBytes = input_strip_bytes(s, 0);
  }
  if (s.action == Action::kCompress && s.add_predictor) s.OutPredictor = predictor_for(s);
  return TiffResult::kOk;
}
