// Laying out and writing the output's head.
//
// The output is: the 8-byte header (the input's byte order and version, the
// directory at 8), the directory (entry count, n entries, a next-directory
// offset of 0, 12 zero bytes), then every value that does not fit in its
// entry, in three runs:
//   1. the ASCII block: the strings, in entry order;
//   2. the rational block: the RATIONAL values in entry order, then the
//      default resolutions 100/1 that were added;
//   3. the arrays: every other out-of-entry value in entry order (the new
//      StripOffsets and StripByteCounts among them), then the StripByteCounts
//      array when the input had none;
// and the strips. Among the arrays stand the Exif, GPS and Interoperability
// directories, serialised with their values; a directory starts on a word
// boundary, which is the only padding: without them the arrays end exactly
// where the first strip begins. The head (all of it after the header) is written twice: as
// zeros before the strips, so that they can be written as they are made,
// and with its content after the last one.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "converter/tiff_dir.h"
#include "platform/full_io.h"

namespace {

bool write_at(int fd, uint64_t offset, const uint8_t* p, uint64_t count) {
  auto call = [&](size_t done, size_t left) {
    return pwrite(fd, p + done, left, static_cast<off_t>(offset + done));
  };
  return full_io::transfer(call, count) == count;
}

IfdEntry* find_entry(TiffState& s, uint16_t tag) {
  for (auto& e : s.ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}

uint32_t planned_strips(const TiffState& s) {
  if (!s.compressing()) return s.Planes;
  uint64_t groups = (s.ImageLength + s.RowGroup - 1) / s.RowGroup;
  uint64_t per_strip = s.StripBytes / s.BytesPerRow;
  uint64_t strips = (groups + per_strip - 1) / per_strip * s.Planes;
  return strips > UINT32_MAX / 8 ? 0 : static_cast<uint32_t>(strips);
}

// Puts the new directory together: the rewritten entries, the added ones,
// and a table of StripCnt values for each strip table that will not fit in
// its entry (filled after the last strip).
void finish_entries(TiffState& s) {
  uint32_t S = s.StripCnt;
  add_one_ifd(s, true, kTagCompression, kTypeShort, 1, s.compressing() ? 5 : 1);
  add_one_ifd(s, true, kTagStripOffsets, kTypeLong, S, 0);
  add_one_ifd(s, true, kTagStripByteCounts, kTypeLong, S, 0);
  add_one_ifd(s, true, kTagRowsPerStrip, kTypeLong, 1, s.RowsPerStrip);
  // The samples are written as they are: no predictor is applied to them.
  // Uncompressed data has no Predictor (libtiff warns of one there), so the
  // entry goes; LZW data keeps it, as 1.
  if (IfdEntry* p = find_entry(s, kTagPredictor)) {
    if (s.compressing()) add_one_ifd(s, true, kTagPredictor, kTypeShort, 1, 1);
    else s.ifd.erase(s.ifd.begin() + (p - s.ifd.data()));
  }
  uint8_t hundred[8];
  s.order.put32(hundred, 100);
  s.order.put32(hundred + 4, 1);
  for (uint16_t tag : {kTagXResolution, kTagYResolution}) {
    if ((tag == kTagXResolution ? s.ifd_XR_flag : s.ifd_YR_flag)) continue;
    add_one_ifd(s, false, tag, kTypeRational, 1, 0);
    find_entry(s, tag)->data.assign(hundred, hundred + 8);
  }
  if (!s.ifd_RU_flag) add_one_ifd(s, false, kTagResolutionUnit, kTypeShort, 1, 2);
  for (uint16_t tag : {kTagStripOffsets, kTagStripByteCounts}) {
    IfdEntry* e = find_entry(s, tag);
    if (e->out_of_entry()) e->data.assign(uint64_t{4} * S, 0);
  }
  // Entries put in by the writer were not in the input; the two strip
  // tables keep their input's place among the arrays when they had one.
  find_entry(s, kTagStripOffsets)->added = !s.ifd_m[kSlotStripOffsets].present;
  find_entry(s, kTagStripByteCounts)->added = !s.ifd_m[kSlotStripByteCounts].present;
}

void put_entry(const TiffState& s, uint8_t* p, const IfdEntry& e) {
  s.order.put16(p, e.tag);
  s.order.put16(p + 2, e.type);
  s.order.put32(p + 4, e.count);
  std::copy(e.field.begin(), e.field.end(), p + 8);
}

bool has_block(const IfdEntry& e) { return e.out_of_entry() || e.is_sub; }

// A sub-directory as it will stand at `base` in the output: its entries,
// a next offset of 0, then its values (and its own sub-directories, each on
// a word boundary as TIFF asks of directories).
std::vector<uint8_t> serialise_sub_directory(const TiffState& s, std::vector<IfdEntry>& entries,
                                             uint64_t base) {
  std::vector<uint8_t> out(2 + 12 * entries.size() + 4, 0);
  s.order.put16(out.data(), static_cast<uint16_t>(entries.size()));
  for (auto& e : entries) {
    if (e.is_sub) {
      if ((base + out.size()) & 1) out.push_back(0);
      e.data = serialise_sub_directory(s, e.sub, base + out.size());
    }
    if (!has_block(e)) continue;
    s.order.put32(e.field.data(), static_cast<uint32_t>(base + out.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  for (size_t i = 0; i < entries.size(); ++i) put_entry(s, out.data() + 2 + 12 * i, entries[i]);
  return out;
}

// Gives every out-of-entry value its offset in the output (in its entry's
// field) and returns where the values end: 8 + H.
uint64_t lay_out_values(TiffState& s) {
  uint64_t pos = 8 + 18 + 12 * uint64_t{s.ifd.size()};
  auto place = [&](IfdEntry& e) {
    if (e.is_sub) {
      pos += pos & 1;
      e.data = serialise_sub_directory(s, e.sub, pos);
    }
    s.order.put32(e.field.data(), static_cast<uint32_t>(pos));
    pos += e.data.size();
  };
  auto is_block = [](const IfdEntry& e) { return e.type == kTypeAscii || e.type == kTypeRational; };
  for (auto& e : s.ifd)
    if (e.out_of_entry() && e.type == kTypeAscii) place(e);
  for (bool added : {false, true})
    for (auto& e : s.ifd)
      if (e.out_of_entry() && e.type == kTypeRational && e.added == added) place(e);
  for (bool added : {false, true})
    for (auto& e : s.ifd)
      if (has_block(e) && e.added == added && !is_block(e)) place(e);
  return pos;
}

}  // namespace

void add_one_ifd(TiffState& s, bool flag, uint16_t tag, uint16_t type, uint32_t count,
                 uint32_t value) {
  auto at = std::lower_bound(s.ifd.begin(), s.ifd.end(), tag,
                             [](const IfdEntry& e, uint16_t t) { return e.tag < t; });
  if (!flag || at == s.ifd.end() || at->tag != tag) {
    at = s.ifd.insert(at, IfdEntry{});
    at->added = true;
  }
  at->tag = tag;
  at->type = type;
  at->count = count;
  at->data.clear();
  at->field = {};
  if (type == kTypeShort) s.order.put16(at->field.data(), static_cast<uint16_t>(value));
  else s.order.put32(at->field.data(), value);
}

ConvertResult pre_write_head_IFD(TiffState& s) {
  s.StripCnt = planned_strips(s);
  if (s.StripCnt == 0) return ConvertResult::kUnsupported;
  uint64_t end = 0;
  try {
    finish_entries(s);
    if (s.ifd.size() > 0xFFFF) return ConvertResult::kUnsupported;
    end = lay_out_values(s);
    s.sof_n.clear();
    s.sbc_n.clear();
    s.sof_n.reserve(s.StripCnt);
    s.sbc_n.reserve(s.StripCnt);
  } catch (const std::bad_alloc&) {
    return ConvertResult::kNoMemory;
  }
  // Every offset of a classic TIFF file is 32 bits.
  if (end > UINT32_MAX) return ConvertResult::kUnsupported;
  s.head_bytes = end - 8;

  uint8_t header[8];
  std::copy(s.headbuf, s.headbuf + 4, header);
  s.order.put32(header + 4, 8);
  if (!write_at(s.fout, 0, header, 8)) return ConvertResult::kWriteFailed;
  static const uint8_t kZeros[65536] = {};
  for (uint64_t at = 8; at < end;) {
    uint64_t n = std::min<uint64_t>(sizeof kZeros, end - at);
    if (!write_at(s.fout, at, kZeros, n)) return ConvertResult::kWriteFailed;
    at += n;
  }
  if (lseek(s.fout, static_cast<off_t>(end), SEEK_SET) < 0) return ConvertResult::kWriteFailed;
  return ConvertResult::kDone;
}

ConvertResult write_multi_value_IFD(TiffState& s) {
  if (s.sof_n.size() != s.StripCnt || s.sbc_n.size() != s.StripCnt)
    return ConvertResult::kDamaged;
  for (auto [tag, table] : {std::pair{kTagStripOffsets, &s.sof_n},
                            std::pair{kTagStripByteCounts, &s.sbc_n}}) {
    IfdEntry* e = find_entry(s, tag);
    if (e->out_of_entry()) {
      for (uint32_t i = 0; i < s.StripCnt; ++i) s.order.put32(e->data.data() + 4 * i, (*table)[i]);
    } else {
      s.order.put32(e->field.data(), (*table)[0]);
    }
  }
  std::vector<uint8_t> head;
  try {
    head.assign(s.head_bytes, 0);
  } catch (const std::bad_alloc&) {
    return ConvertResult::kNoMemory;
  }
  // Offsets below are from the start of the file; the head starts at 8.
  s.order.put16(head.data(), static_cast<uint16_t>(s.ifd.size()));
  for (size_t i = 0; i < s.ifd.size(); ++i) {
    const IfdEntry& e = s.ifd[i];
    put_entry(s, head.data() + 2 + 12 * i, e);
    if (has_block(e)) {
      uint64_t at = s.order.get32(e.field.data()) - 8;
      std::copy(e.data.begin(), e.data.end(), head.begin() + static_cast<ptrdiff_t>(at));
    }
  }
  if (!write_at(s.fout, 8, head.data(), head.size())) return ConvertResult::kWriteFailed;
  return ConvertResult::kDone;
}

void free_memory(TiffState& s) {
  s.ifd.clear();
  s.ifd.shrink_to_fit();
  for (auto& m : s.ifd_m) m.data = {};
  s.sof_n = {};
  s.sbc_n = {};
}
