// Laying out and writing each directory's head.
//
// The output is: the header (the input's byte order and version, or BigTIFF
// for a TIFF input too large for 32-bit offsets; the first directory
// straight after it), then for each directory its head and its image data.
// A head is the directory (entry count, n entries, the next directory's
// offset, and in TIFF 12 zero bytes), then every value that does not fit in
// its entry, in three runs:
//   1. the ASCII block: the strings, in entry order;
//   2. the rational block: the RATIONAL values in entry order, then the
//      default resolutions 100/1 that were added;
//   3. the arrays: every other out-of-entry value in entry order (the new
//      chunk tables among them), then the StripByteCounts array when the
//      input had none.
// Among the arrays stand the Exif, GPS, Interoperability and
// GlobalParameters directories, serialised with their values, the JPEG
// stream JPEGInterchangeFormat points at, and the SubIFDs values. Those,
// and the next directory's offset, stay 0 here: the directories they lead
// to are written later, and the driver fills them in (write_link).
//
// Word boundaries. The first directory of a TIFF file keeps the places of
// the original layout: the strings and rationals packed one after another,
// and the strip tables and the other array tags straight after them. Every
// other value (copied out of other entries, in sub-directories, and all
// values of later directories and of BigTIFF files) starts on an even
// offset, as TIFF asks, after a zero pad byte where needed; so does every
// directory after the first. Without such values the arrays end exactly
// where the first chunk begins.
//
// A head is written twice: as zeros before its chunks, so that they can be
// written as they are made, and with its content after the last one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>

#include "converter/tiff/tiff_dir.h"
#include "platform/full_io.h"

namespace {

// Writes `count` bytes at `offset` of s.fout; false, with s.write_error
// set, when they cannot all be written.
bool write_at(TiffState& s, uint64_t offset, const uint8_t* p, uint64_t count) {
  auto call = [&](size_t done, size_t left) {
    return pwrite(s.fout, p + done, left, static_cast<off_t>(offset + done));
  };
  return full_io::transfer(call, count, &s.write_error) == count;
}

IfdEntry* find_entry(TiffState& s, uint16_t tag) {
  for (auto& e : s.ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}

IfdEntry* find_entry_at(TiffState& s, uint16_t tag, size_t* index) {
  IfdEntry* e = find_entry(s, tag);
  if (e) *index = static_cast<size_t>(e - s.ifd.data());
  return e;
}

uint16_t offsets_tag(const TiffState& s) { return s.tiled ? kTagTileOffsets : kTagStripOffsets; }
uint16_t counts_tag(const TiffState& s) { return s.tiled ? kTagTileByteCounts : kTagStripByteCounts; }

// Sizes of a directory in the output: the entry count, an entry, and all of
// it before its values.
struct DirBytes {
  uint32_t count, entry;
  uint64_t whole;
  DirBytes(const TiffState& s, uint64_t n)
      : count(s.big_out ? 8 : 2), entry(s.big_out ? 20 : 12),
        whole(s.big_out ? 16 + 20 * n : 18 + 12 * n) {}
  /// Where entry i's value field lies, from the directory's start.
  uint64_t field_of(const TiffState& s, uint64_t i) const { return count + entry * i + (s.big_out ? 12 : 8); }
};

uint64_t planned_chunks(const TiffState& s) {
  if (s.tiled || s.action == Action::kCopy) return s.InChunks;
  uint64_t groups = (s.ImageLength + s.RowGroup - 1) / s.RowGroup;
  uint64_t per_strip = s.StripBytes / s.BytesPerRow;
  return (groups + per_strip - 1) / per_strip * s.Planes;
}

// Moves each value into its entry, or out of it, as the output's format has
// room for it: a TIFF input written as BigTIFF keeps values of up to eight
// bytes (a rational, a double) in their entries, as BigTIFF asks.
void fit_output_room(std::vector<IfdEntry>& entries, uint8_t room) {
  for (IfdEntry& e : entries) {
    if (e.is_sub) fit_output_room(e.sub, room);
    // Pointers are given their values when laid out; the SubIFDs values,
    // not loaded, are written anew.
    bool loaded = !e.out_of_entry() || e.data.size() == e.value_bytes();
    if (e.room == room || e.is_sub || e.is_block || !loaded) {
      e.room = room;
      continue;
    }
    std::vector<uint8_t> values(e.values(), e.values() + e.value_bytes());
    e.room = room;
    e.field = {};
    if (e.out_of_entry()) {
      e.data = std::move(values);
    } else {
      std::copy(values.begin(), values.end(), e.field.begin());
      e.data.clear();
    }
  }
}

// SubIFDs: as many values as the driver keeps (none drops the entry), 0
// until it writes them; IFD8 in BigTIFF, as the images may lie past 4 GiB.
void finish_sub_ifds(TiffState& s) {
  IfdEntry* e = find_entry(s, kTagSubIfds);
  if (s.sub_links == 0) {
    if (e) s.ifd.erase(s.ifd.begin() + (e - s.ifd.data()));
    return;
  }
  uint16_t type = s.big_out ? kTypeIfd8 : e && e->type == kTypeIfd ? kTypeIfd : kTypeLong;
  add_one_ifd(s, true, kTagSubIfds, type, s.sub_links, 0);
  e = find_entry(s, kTagSubIfds);
  if (e->out_of_entry()) e->data.assign(e->value_bytes(), 0);
}

// Puts the new directory together: the rewritten entries, the added ones,
// and a table of StripCnt values for each chunk table that will not fit in
// its entry (filled after the last chunk).
void finish_entries(TiffState& s) {
  uint64_t S = s.StripCnt;
  uint16_t table = s.big_out ? kTypeLong8 : kTypeLong;
  fit_output_room(s.ifd, static_cast<uint8_t>(s.out_offset_bytes()));
  finish_sub_ifds(s);
  // A tiled image whose tiles were listed in the strip tables gets tile
  // tables of its own.
  if (s.tiled)
    std::erase_if(s.ifd, [](const IfdEntry& e) {
      return e.tag == kTagStripOffsets || e.tag == kTagStripByteCounts || e.tag == kTagRowsPerStrip;
    });
  add_one_ifd(s, true, kTagCompression, kTypeShort, 1, s.output_compression());
  add_one_ifd(s, true, offsets_tag(s), table, S, 0);
  add_one_ifd(s, true, counts_tag(s), table, S, 0);
  if (!s.tiled) add_one_ifd(s, true, kTagRowsPerStrip, kTypeLong, 1, s.RowsPerStrip);
  // Converted samples are written as they are, or differenced when that is
  // asked for (OutPredictor). Uncompressed data has no Predictor (libtiff
  // warns of one there), so the entry goes; LZW data keeps it, as 1 unless
  // differenced. Copied data keeps its own.
  if (IfdEntry* p = find_entry(s, kTagPredictor)) {
    if (s.action == Action::kCompress) add_one_ifd(s, true, kTagPredictor, kTypeShort, 1, s.OutPredictor);
    else if (s.action == Action::kDecompress) s.ifd.erase(s.ifd.begin() + (p - s.ifd.data()));
  } else if (s.action == Action::kCompress && s.OutPredictor != 1) {
    add_one_ifd(s, false, kTagPredictor, kTypeShort, 1, s.OutPredictor);
  }
  uint8_t hundred[8];
  s.order.put32(hundred, 100);
  s.order.put32(hundred + 4, 1);
  for (uint16_t tag : {kTagXResolution, kTagYResolution}) {
    if ((tag == kTagXResolution ? s.ifd_XR_flag : s.ifd_YR_flag)) continue;
    add_one_ifd(s, false, tag, kTypeRational, 1, 0);
    IfdEntry* r = find_entry(s, tag);
    // In BigTIFF eight bytes fit in the entry.
    if (r->out_of_entry()) r->data.assign(hundred, hundred + 8);
    else std::copy(hundred, hundred + 8, r->field.begin());
  }
  if (!s.ifd_RU_flag) add_one_ifd(s, false, kTagResolutionUnit, kTypeShort, 1, 2);
  for (uint16_t tag : {offsets_tag(s), counts_tag(s)}) {
    IfdEntry* e = find_entry(s, tag);
    if (e->out_of_entry()) e->data.assign(s.out_offset_bytes() * S, 0);
  }
  // Entries put in by the writer were not in the input; the two chunk
  // tables keep their input's place among the arrays when they had one.
  find_entry(s, offsets_tag(s))->added = !s.ifd_m[kSlotStripOffsets].present;
  find_entry(s, counts_tag(s))->added = !s.ifd_m[kSlotStripByteCounts].present;
}

void put_entry(const TiffState& s, uint8_t* p, const IfdEntry& e) {
  s.order.put16(p, e.tag);
  s.order.put16(p + 2, e.type);
  if (s.big_out) s.order.put64(p + 4, e.count);
  else s.order.put32(p + 4, static_cast<uint32_t>(e.count));
  std::copy(e.field.begin(), e.field.begin() + s.out_offset_bytes(), p + (s.big_out ? 12 : 8));
}

// Points the entry at its block, placed at `pos`: an out-of-entry value's
// offset, or the one value of a pointer entry.
void point_at(const TiffState& s, IfdEntry& e, uint64_t pos) {
  e.block_at = pos;
  if (e.out_of_entry()) {
    s.put_offset(e.field.data(), pos);
    return;
  }
  e.field = {};
  // Past 4 GiB (in BigTIFF) an offset takes an 8-byte type.
  if (pos > UINT32_MAX && e.type != kTypeLong8 && e.type != kTypeIfd8)
    e.type = e.type == kTypeIfd ? kTypeIfd8 : kTypeLong8;
  if (e.type == kTypeLong8 || e.type == kTypeIfd8) {
    s.order.put64(e.field.data(), pos);
  } else {
    if (e.type != kTypeIfd) e.type = kTypeLong;  // an offset may not fit a SHORT
    s.order.put32(e.field.data(), static_cast<uint32_t>(pos));
  }
}

uint64_t even(uint64_t pos) { return pos + (pos & 1); }

// A sub-directory as it will stand at `base` (even) in the output: its
// entries, a next offset of 0, then its values, each on a word boundary
// (and its own sub-directories).
std::vector<uint8_t> serialise_sub_directory(const TiffState& s, std::vector<IfdEntry>& entries,
                                             uint64_t base) {
  DirBytes d(s, entries.size());
  std::vector<uint8_t> out(d.count + d.entry * entries.size() + s.out_offset_bytes(), 0);
  if (s.big_out) s.order.put64(out.data(), entries.size());
  else s.order.put16(out.data(), static_cast<uint16_t>(entries.size()));
  for (auto& e : entries) {
    if (!e.has_block()) continue;
    out.resize(even(base + out.size()) - base);
    if (e.is_sub) e.data = serialise_sub_directory(s, e.sub, base + out.size());
    point_at(s, e, base + out.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  for (size_t i = 0; i < entries.size(); ++i) put_entry(s, out.data() + d.count + d.entry * i, entries[i]);
  return out;
}

// The values whose places the original layout fixes (see the top).
bool pinned(const TiffState& s, const IfdEntry& e) {
  if (!s.first_dir || s.big_out || e.is_sub || e.is_block) return false;
  return e.type == kTypeAscii || e.type == kTypeRational ||
         std::find(kArrayTags.begin(), kArrayTags.end(), e.tag) != kArrayTags.end();
}

// Gives every out-of-entry value its offset in the output (in its entry's
// field) and returns where the values end.
uint64_t lay_out_values(TiffState& s) {
  uint64_t pos = s.out_base + DirBytes(s, s.ifd.size()).whole;
  auto place = [&](IfdEntry& e) {
    if (!pinned(s, e)) pos = even(pos);
    if (e.is_sub) e.data = serialise_sub_directory(s, e.sub, pos);
    point_at(s, e, pos);
    pos += e.data.size();
  };
  auto in_block_run = [](const IfdEntry& e) { return e.type == kTypeAscii || e.type == kTypeRational; };
  for (auto& e : s.ifd)
    if (e.out_of_entry() && e.type == kTypeAscii) place(e);
  for (bool added : {false, true})
    for (auto& e : s.ifd)
      if (e.out_of_entry() && e.type == kTypeRational && e.added == added) place(e);
  for (bool added : {false, true})
    for (auto& e : s.ifd)
      if (e.has_block() && e.added == added && !(e.out_of_entry() && in_block_run(e))) place(e);
  return pos;
}

}  // namespace

void add_one_ifd(TiffState& s, bool flag, uint16_t tag, uint16_t type, uint64_t count,
                 uint64_t value) {
  auto at = std::lower_bound(s.ifd.begin(), s.ifd.end(), tag,
                             [](const IfdEntry& e, uint16_t t) { return e.tag < t; });
  if (!flag || at == s.ifd.end() || at->tag != tag) {
    at = s.ifd.insert(at, IfdEntry{});
    at->added = true;
  }
  at->tag = tag;
  at->type = type;
  at->count = count;
  at->room = static_cast<uint8_t>(s.out_offset_bytes());
  at->data.clear();
  at->is_sub = at->is_block = false;
  at->field = {};
  if (type == kTypeShort) s.order.put16(at->field.data(), static_cast<uint16_t>(value));
  else if (type == kTypeLong8) s.order.put64(at->field.data(), value);
  else s.order.put32(at->field.data(), static_cast<uint32_t>(value));
}

TiffResult plan_head(TiffState& s, uint64_t* end) {
  s.StripCnt = planned_chunks(s);
  // Two tables of StripCnt offsets must fit in memory and in the file.
  if (s.StripCnt == 0 || s.StripCnt > UINT32_MAX / 8) return TiffResult::kUnsupported;
  finish_entries(s);
  if (!s.big_out && s.ifd.size() > 0xFFFF) return TiffResult::kUnsupported;
  *end = lay_out_values(s);
  DirBytes d(s, s.ifd.size());
  s.next_at = s.out_base + d.count + d.entry * s.ifd.size();
  size_t i = 0;
  if (IfdEntry* e = find_entry_at(s, kTagSubIfds, &i))
    s.sub_links_at = e->out_of_entry() ? e->block_at : s.out_base + d.field_of(s, i);
  return TiffResult::kOk;
}

TiffResult pre_write_head_IFD(TiffState& s) {
  uint64_t end = 0;
  try {
    TiffResult r = plan_head(s, &end);
    if (r != TiffResult::kOk) return r;
    s.sof_n.clear();
    s.sbc_n.clear();
    s.sof_n.reserve(s.StripCnt);
    s.sbc_n.reserve(s.StripCnt);
  } catch (const std::bad_alloc&) {
    return TiffResult::kNoMemory;
  }
  // Every offset of a TIFF file is 32 bits.
  if (!s.big_out && end > UINT32_MAX) return TiffResult::kTooLarge;
  s.head_bytes = end - s.out_base;

  if (s.first_dir) {
    // The byte-order mark, the version, in BigTIFF the offsets' size and a
    // reserved 0, then the first directory's offset.
    uint8_t header[16] = {s.headbuf[0], s.headbuf[1]};
    s.order.put16(header + 2, s.big_out ? 43 : 42);
    if (s.big_out) s.order.put16(header + 4, 8);
    uint32_t n = s.big_out ? 16 : 8;
    s.put_offset(header + n - s.out_offset_bytes(), s.out_base);
    if (!write_at(s, 0, header, n)) return TiffResult::kWriteFailed;
  }
  static const uint8_t kZeros[65536] = {};
  for (uint64_t at = s.out_start; at < end;) {
    uint64_t n = std::min<uint64_t>(sizeof kZeros, end - at);
    if (!write_at(s, at, kZeros, n)) return TiffResult::kWriteFailed;
    at += n;
  }
  if (lseek(s.fout, static_cast<off_t>(end), SEEK_SET) < 0) {
    s.write_error = errno;
    return TiffResult::kWriteFailed;
  }
  return TiffResult::kOk;
}

TiffResult write_multi_value_IFD(TiffState& s) {
  if (s.sof_n.size() != s.StripCnt || s.sbc_n.size() != s.StripCnt) return TiffResult::kDamaged;
  for (auto [tag, table] : {std::pair{offsets_tag(s), &s.sof_n}, std::pair{counts_tag(s), &s.sbc_n}}) {
    IfdEntry* e = find_entry(s, tag);
    uint8_t* at = e->out_of_entry() ? e->data.data() : e->field.data();
    for (uint64_t i = 0; i < s.StripCnt; ++i) s.put_offset(at + s.out_offset_bytes() * i, (*table)[i]);
  }
  std::vector<uint8_t> head;
  try {
    head.assign(s.head_bytes, 0);
  } catch (const std::bad_alloc&) {
    return TiffResult::kNoMemory;
  }
  // Offsets below are from the start of the file; the head starts at out_base.
  DirBytes d(s, s.ifd.size());
  if (s.big_out) s.order.put64(head.data(), s.ifd.size());
  else s.order.put16(head.data(), static_cast<uint16_t>(s.ifd.size()));
  for (size_t i = 0; i < s.ifd.size(); ++i) {
    const IfdEntry& e = s.ifd[i];
    put_entry(s, head.data() + d.count + d.entry * i, e);
    if (e.has_block())
      std::copy(e.data.begin(), e.data.end(), head.begin() + static_cast<ptrdiff_t>(e.block_at - s.out_base));
  }
  if (!write_at(s, s.out_base, head.data(), head.size())) return TiffResult::kWriteFailed;
  return TiffResult::kOk;
}

TiffResult write_link(TiffState& s, uint64_t at, uint64_t target) {
  uint8_t field[8];
  s.put_offset(field, target);
  return write_at(s, at, field, s.out_offset_bytes()) ? TiffResult::kOk : TiffResult::kWriteFailed;
}
