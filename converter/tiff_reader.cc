// Reading the header and the first directory, loading the values, and
// working out the geometry that drives the strip conversion.
//
// Every offset and count that comes from the file is checked against the
// file's size before anything is read or allocated for it.
#include <unistd.h>

#include <algorithm>
#include <new>

#include "converter/tiff_dir.h"

namespace {

// Reads exactly `count` bytes at `offset`; false on a short or failed read.
bool read_at(const TiffState& s, uint64_t offset, void* buf, uint64_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  while (count > 0) {
    ssize_t got = pread(s.fin, p, count, static_cast<off_t>(offset));
    if (got <= 0) return false;
    p += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

bool within_file(const TiffState& s, uint64_t offset, uint64_t count) {
  return offset <= s.fin_size && count <= s.fin_size - offset;
}

IfdEntry* find_entry(TiffState& s, uint16_t tag) {
  for (auto& e : s.ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The metadata sub-directories, which are copied with their values.
bool metadata_pointer(const IfdEntry& e) {
  return (e.tag == kTagExifIfd || e.tag == kTagGpsIfd || e.tag == kTagInteropIfd) &&
         e.count == 1 && (e.type == kTypeLong || e.type == kTypeIfd);
}

// Entries the output cannot keep: pointers to other sub-directories (SubIFDs
// hold images of their own, whose strips are not copied), the free-space
// tables of the input's layout, and entries of a type TIFF does not define
// (their values' size is unknown).
bool dropped_from_output(const IfdEntry& e) {
  if (metadata_pointer(e)) return false;
  switch (e.tag) {
    case kTagSubIfds: case kTagExifIfd: case kTagGpsIfd: case kTagInteropIfd:
    case kTagFreeOffsets: case kTagFreeByteCounts:
      return true;
    default:
      return tiff_type_size(e.type) == 0 || e.type == kTypeIfd || e.type == kTypeIfd8;
  }
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

uint32_t entry_number(const TiffState& s, const IfdEntry& e, uint32_t i) {
  if (i >= e.count) return 0;
  const uint8_t* v = e.values();
  if (e.out_of_entry() && e.data.empty()) return 0;  // not loaded yet
  // Writers use any integer type for these; a negative value or one past 32
  // bits means nothing here and reads as 0.
  switch (e.type) {
    case kTypeByte: return v[i];
    case kTypeShort: return s.order.get16(v + 2 * i);
    case kTypeLong: return s.order.get32(v + 4 * i);
    case 6: return static_cast<int8_t>(v[i]) < 0 ? 0 : v[i];
    case 8: return static_cast<int16_t>(s.order.get16(v + 2 * i)) < 0 ? 0 : s.order.get16(v + 2 * i);
    case 9: return static_cast<int32_t>(s.order.get32(v + 4 * i)) < 0 ? 0 : s.order.get32(v + 4 * i);
    case 16: {
      const uint8_t* p = v + 8 * i;
      uint32_t high = s.order.get32(s.order.big ? p : p + 4);
      return high != 0 ? 0 : s.order.get32(s.order.big ? p + 4 : p);
    }
    default: return 0;
  }
}

uint32_t slot_value(const TiffState& s, const multi_value& m, uint32_t i) {
  const uint8_t* p = m.data.data() + uint64_t{i} * m.elem_size;
  switch (m.elem_size) {
    case 1: return *p;
    case 2: return s.order.get16(p);
    default: return s.order.get32(p);
  }
}

uint32_t input_strip_rows(const TiffState& s, uint32_t strip) {
  uint64_t first = uint64_t{strip} * s.InRowsPerStrip;
  if (first >= s.ImageLength) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(s.InRowsPerStrip, s.ImageLength - first));
}

uint64_t input_strip_bytes(const TiffState& s, uint32_t strip) {
  return ceil_div(input_strip_rows(s, strip), s.RowGroup) * s.BytesPerRow;
}

ConvertResult read_header_and_directory(TiffState& s) {
  if (!read_at(s, 0, s.headbuf, 8)) return ConvertResult::kNotTiff;
  if (s.headbuf[0] == 'I' && s.headbuf[1] == 'I') {
    s.order.big = false;
  } else if (s.headbuf[0] == 'M' && s.headbuf[1] == 'M') {
    s.order.big = true;
  } else {
    return ConvertResult::kNotTiff;
  }
  uint16_t version = s.order.get16(s.headbuf + 2);
  if (version == 43) return ConvertResult::kBigTiff;
  if (version != 42) return ConvertResult::kNotTiff;

  s.IFDAddr = s.order.get32(s.headbuf + 4);
  uint8_t countbuf[2];
  if (s.IFDAddr < 8 || !within_file(s, s.IFDAddr, 2) || !read_at(s, s.IFDAddr, countbuf, 2))
    return ConvertResult::kDamaged;
  s.EntryCount = s.order.get16(countbuf);
  uint64_t table = uint64_t{12} * s.EntryCount;
  if (!within_file(s, uint64_t{s.IFDAddr} + 2, table)) return ConvertResult::kDamaged;

  std::vector<uint8_t> raw(table);
  if (!read_at(s, uint64_t{s.IFDAddr} + 2, raw.data(), table)) return ConvertResult::kDamaged;
  s.ifd.resize(s.EntryCount);
  for (uint32_t i = 0; i < s.EntryCount; ++i) {
    const uint8_t* p = raw.data() + 12 * i;
    IfdEntry& e = s.ifd[i];
    e.tag = s.order.get16(p);
    e.type = s.order.get16(p + 2);
    e.count = s.order.get32(p + 4);
    std::copy(p + 8, p + 12, e.field.begin());
  }
  // The output must list its tags in ascending order; a tag given twice is
  // kept once, the first time, as libtiff does.
  std::stable_sort(s.ifd.begin(), s.ifd.end(),
                   [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  s.ifd.erase(std::unique(s.ifd.begin(), s.ifd.end(),
                          [](const IfdEntry& a, const IfdEntry& b) { return a.tag == b.tag; }),
              s.ifd.end());

  s.Compress = 0;
  if (IfdEntry* c = find_entry(s, kTagCompression)) {
    s.compression_present = true;
    s.Compress = static_cast<uint16_t>(entry_number(s, *c));
  }
  return ConvertResult::kDone;
}

ConvertResult IFD_first_scan(TiffState& s) {
  for (auto& m : s.ifd_m) m = multi_value{};
  for (size_t j = 0; j < kArrayTags.size(); ++j) s.ifd_m[j].tag = kArrayTags[j];

  std::vector<IfdEntry> kept;
  kept.reserve(s.ifd.size());
  for (auto& e : s.ifd) {
    switch (e.tag) {
      case kTagTileWidth: case kTagTileLength: case kTagTileOffsets: case kTagTileByteCounts:
        return ConvertResult::kTiled;
      default:
        break;
    }
    if (dropped_from_output(e)) continue;
    // A resolution of another type than RATIONAL still counts as present:
    // no tag may be written twice.
    if (e.tag == kTagXResolution) s.ifd_XR_flag = true;
    if (e.tag == kTagYResolution) s.ifd_YR_flag = true;
    if (e.tag == kTagResolutionUnit) s.ifd_RU_flag = true;
    if (e.tag == kTagRowsPerStrip) s.ifd_RPS_flag = true;
    for (size_t j = 0; j < kArrayTags.size(); ++j) {
      if (e.tag != kArrayTags[j]) continue;
      multi_value& m = s.ifd_m[j];
      m.present = true;
      m.count = e.count;
      m.elem_size = static_cast<uint16_t>(tiff_type_size(e.type));
      m.value = s.order.get32(e.field.data());
    }
    kept.push_back(std::move(e));
  }
  s.ifd = std::move(kept);
  s.add_ifd_cnt = 5 - s.ifd_XR_flag - s.ifd_m[kSlotStripByteCounts].present -
                  s.ifd_RPS_flag - s.ifd_RU_flag - s.ifd_YR_flag;
  return ConvertResult::kDone;
}

namespace {

// Loads the values of every entry that keeps them outside the entry. Their
// total is bounded by the file's size (a few times over, for values that
// share bytes), so a directory of huge counts cannot exhaust memory.
ConvertResult load_entry_values(const TiffState& s, IfdEntry& e, uint64_t& total) {
  if (!e.out_of_entry()) return ConvertResult::kDone;
  uint64_t bytes = e.value_bytes();
  uint64_t offset = s.order.get32(e.field.data());
  total += bytes;
  if (!within_file(s, offset, bytes) || total > 4 * s.fin_size) return ConvertResult::kDamaged;
  try {
    e.data.resize(bytes);
  } catch (const std::bad_alloc&) {
    return ConvertResult::kNoMemory;
  }
  return read_at(s, offset, e.data.data(), bytes) ? ConvertResult::kDone : ConvertResult::kDamaged;
}

// Reads the sub-directory an Exif, GPS or Interoperability entry points at,
// with all its values; an Exif directory's Interoperability pointer is
// followed in turn (depth stops loops). kDamaged when any of it lies outside
// the file: the caller then drops the pointer, as the image does not need it.
ConvertResult load_sub_directory(const TiffState& s, IfdEntry& pointer, int depth, uint64_t& total) {
  uint64_t at = s.order.get32(pointer.field.data());
  uint8_t countbuf[2];
  if (depth > 2 || at < 8 || !within_file(s, at, 2) || !read_at(s, at, countbuf, 2))
    return ConvertResult::kDamaged;
  uint64_t n = s.order.get16(countbuf);
  total += 12 * n;
  if (!within_file(s, at + 2, 12 * n) || total > 4 * s.fin_size) return ConvertResult::kDamaged;
  std::vector<uint8_t> raw(12 * n);
  if (!read_at(s, at + 2, raw.data(), raw.size())) return ConvertResult::kDamaged;
  std::vector<IfdEntry> entries;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + 12 * i;
    IfdEntry e;
    e.tag = s.order.get16(p);
    e.type = s.order.get16(p + 2);
    e.count = s.order.get32(p + 4);
    std::copy(p + 8, p + 12, e.field.begin());
    if (dropped_from_output(e) || (e.tag != kTagInteropIfd && metadata_pointer(e))) continue;
    ConvertResult r = metadata_pointer(e) ? load_sub_directory(s, e, depth + 1, total)
                                          : load_entry_values(s, e, total);
    if (r == ConvertResult::kNoMemory) return r;
    if (r != ConvertResult::kDone) continue;  // a broken part of the metadata is left out
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const IfdEntry& a, const IfdEntry& b) { return a.tag == b.tag; }),
                entries.end());
  pointer.is_sub = true;
  pointer.sub = std::move(entries);
  return ConvertResult::kDone;
}

ConvertResult load_values(TiffState& s) {
  uint64_t total = 0;
  std::vector<IfdEntry> kept;
  for (auto& e : s.ifd) {
    if (metadata_pointer(e)) {
      ConvertResult r = load_sub_directory(s, e, 0, total);
      if (r == ConvertResult::kNoMemory) return r;
      if (r != ConvertResult::kDone) continue;
    } else {
      ConvertResult r = load_entry_values(s, e, total);
      if (r != ConvertResult::kDone) return r;
    }
    kept.push_back(std::move(e));
  }
  s.ifd = std::move(kept);
  for (auto& m : s.ifd_m) {
    if (!m.present) continue;
    for (auto& e : s.ifd) {
      if (e.tag != m.tag) continue;
      const uint8_t* v = e.values();
      m.data.assign(v, v + e.value_bytes());
    }
  }
  return ConvertResult::kDone;
}

uint32_t number_of(TiffState& s, uint16_t tag, uint32_t absent) {
  IfdEntry* e = find_entry(s, tag);
  return e && e->count > 0 ? entry_number(s, *e) : absent;
}

// The description of the image from its entries; TIFF's defaults where an
// entry is absent.
ConvertResult describe_image(TiffState& s) {
  s.ImageWidth = number_of(s, kTagImageWidth, 0);
  s.ImageLength = number_of(s, kTagImageLength, 0);
  s.BitsPerSample = static_cast<uint16_t>(number_of(s, kTagBitsPerSample, 1));
  s.SamplesPerPixel = static_cast<uint16_t>(number_of(s, kTagSamplesPerPixel, 1));
  s.PlanarConfig = static_cast<uint16_t>(number_of(s, kTagPlanarConfig, 1));
  s.Predictor = static_cast<uint16_t>(number_of(s, kTagPredictor, 1));
  s.FillOrder = static_cast<uint16_t>(number_of(s, kTagFillOrder, 1));
  s.Photometric = static_cast<uint16_t>(number_of(s, kTagPhotometric, 0));
  s.InRowsPerStrip = number_of(s, kTagRowsPerStrip, UINT32_MAX);

  if (s.FillOrder != 1 || (s.PlanarConfig != 1 && s.PlanarConfig != 2))
    return ConvertResult::kUnsupported;
  if (!s.compressing()) {
    // The predictor applies to the LZW data; samples stored uncompressed
    // carry none, whatever the entry says.
    bool bps_ok = s.Predictor == 1 ||
                  (s.Predictor == 2 && (s.BitsPerSample == 8 || s.BitsPerSample == 16 ||
                                        s.BitsPerSample == 32 || s.BitsPerSample == 64)) ||
                  (s.Predictor == 3 && (s.BitsPerSample == 16 || s.BitsPerSample == 24 ||
                                        s.BitsPerSample == 32 || s.BitsPerSample == 64));
    if (!bps_ok) return ConvertResult::kUnsupported;
  }
  s.Planes = s.PlanarConfig == 2 ? s.SamplesPerPixel : 1;
  uint64_t samples_per_row = uint64_t{s.ImageWidth} * (s.PlanarConfig == 2 ? 1 : s.SamplesPerPixel);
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
      if (!legal || s.Predictor != 1) return ConvertResult::kUnsupported;
      s.RowGroup = v;
      s.BytesPerRow = (ceil_div(s.ImageWidth, h) * (h * v + 2) * s.BitsPerSample + 7) / 8;
    }
  }
  if (s.BytesPerRow == 0 || s.ImageLength == 0 || s.SamplesPerPixel == 0) return ConvertResult::kDamaged;
  // A row of 4 GiB or more cannot be stored in a classic TIFF file.
  if (s.BytesPerRow > UINT32_MAX) return ConvertResult::kUnsupported;
  if (s.InRowsPerStrip == 0) return ConvertResult::kDamaged;
  if (s.InRowsPerStrip >= s.ImageLength) s.InRowsPerStrip = s.ImageLength;
  else if (s.InRowsPerStrip % s.RowGroup != 0) return ConvertResult::kUnsupported;
  s.InStripsPerPlane = static_cast<uint32_t>(ceil_div(s.ImageLength, s.InRowsPerStrip));
  return ConvertResult::kDone;
}

// The input strip tables: one offset (and byte count, when given) per strip
// of every plane, each strip inside the file. Uncompressed strips must hold
// their rows whole; a strip may carry more, which is not read.
ConvertResult check_strips(TiffState& s) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  uint64_t needed = uint64_t{s.InStripsPerPlane} * s.Planes;
  if (!so.present || so.count < needed) return ConvertResult::kDamaged;
  // Strip tables are SHORT or LONG; LONG8 belongs to BigTIFF.
  auto usable = [](const multi_value& m) { return m.elem_size == 2 || m.elem_size == 4; };
  if (!usable(so) || (sbc.present && !usable(sbc))) return ConvertResult::kUnsupported;
  if (sbc.present && sbc.count < needed) return ConvertResult::kDamaged;
  for (uint32_t i = 0; i < needed; ++i) {
    uint64_t offset = slot_value(s, so, i);
    uint64_t expected = input_strip_bytes(s, i % s.InStripsPerPlane);
    uint64_t given = sbc.present ? slot_value(s, sbc, i) : expected;
    if (s.compressing()) {
      if (given < expected || !within_file(s, offset, expected)) return ConvertResult::kDamaged;
    } else {
      if (sbc.present && (given == 0 || !within_file(s, offset, given)))
        return ConvertResult::kDamaged;
      if (!within_file(s, offset, 1)) return ConvertResult::kDamaged;
    }
  }
  return ConvertResult::kDone;
}

}  // namespace

ConvertResult IFD_second_scan(TiffState& s) {
  ConvertResult r = load_values(s);
  if (r == ConvertResult::kDone) r = describe_image(s);
  if (r == ConvertResult::kDone) r = check_strips(s);
  if (r != ConvertResult::kDone) return r;

  uint64_t groups = ceil_div(s.ImageLength, s.RowGroup);  // stored rows per plane
  if (__builtin_mul_overflow(groups * s.BytesPerRow, uint64_t{s.Planes}, &s.ImageBytes))
    return ConvertResult::kUnsupported;
  if (s.compressing()) {
    // Output strips of at most 8192 bytes, whole rows; a longer row gets a
    // strip of its own.
    uint64_t per_strip = std::max<uint64_t>(1, 8192 / s.BytesPerRow);
    s.RowsPerStrip = static_cast<uint32_t>(per_strip * s.RowGroup);
    s.StripBytes = per_strip * s.BytesPerRow;
  } else {
    s.RowsPerStrip = s.ImageLength;
    s.StripBytes = groups * s.BytesPerRow;
  }
  return ConvertResult::kDone;
}
