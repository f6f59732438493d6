// The conversion driver: decides what to do, runs the directory scans, and
// converts the image strip by strip between the reserved head and the
// directory written at the end.
//
// One strip is converted at a time: decompressing holds one input strip and
// its decoded rows; compressing holds one output strip's rows (at most 8192
// bytes, or one row when rows are longer) and its code stream. Strips come
// through a read window and go out through a write buffer (strip_io.h), so
// memory stays at a few megabytes whatever the image's size.
#include "converter/qeflzw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "converter/lzw.h"
#include "converter/lzw_compat.h"
#include "converter/predictor.h"
#include "converter/rw_emm.h"
#include "converter/strip_io.h"
#include "converter/tiff_dir.h"

namespace {

// A far block that is freed on every way out of the function that took it.
struct FarBlock {
  FarPtr p;
  explicit FarBlock(uint64_t size) : p(size > 0 && size <= UINT32_MAX ? FarAllocMem(static_cast<uint32_t>(size)) : nullptr) {}
  ~FarBlock() { if (p) FarFreeMem(p); }
  FarBlock(const FarBlock&) = delete;
  FarBlock& operator=(const FarBlock&) = delete;
};

ConvertResult from_codec(int64_t r) {
  switch (r) {
    case kLzwNoMemory: return ConvertResult::kNoMemory;
    case kLzwWriteFailed: return ConvertResult::kWriteFailed;
    default: return ConvertResult::kDamaged;
  }
}

// The most an LZW stream of `length` bytes can decode to: every code is at
// least 9 bits and stands for at most 4096 bytes. A strip that claims more
// rows than that is damaged, and no buffer is sized from its claim.
uint64_t most_decoded(uint64_t length) { return (length * 8 / 9 + 1) * 4096; }

uint64_t output_position(const TiffState& s) {
  off_t at = lseek(s.fout, 0, SEEK_CUR);
  return at < 0 ? UINT64_MAX : static_cast<uint64_t>(at);
}

ConvertResult from_io(StripIo r, ConvertResult failed) {
  return r == StripIo::kNoMemory ? ConvertResult::kNoMemory : failed;
}

// Decodes every strip of every plane; each plane becomes one output strip.
ConvertResult decompress(TiffState& s) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  RowLayout layout{s.BytesPerRow, s.PlanarConfig == 2 ? 1u : s.SamplesPerPixel,
                   s.BitsPerSample / 8u, s.order.big};
  uint64_t first = output_position(s);
  if (first == UINT64_MAX) return ConvertResult::kWriteFailed;
  ReadWindow in(s.fin, s.fin_size);
  WriteBuffer out(s.fout, first);
  for (uint32_t plane = 0; plane < s.Planes; ++plane) {
    uint64_t start = out.position();
    uint64_t total_cnt = 0;
    for (uint32_t j = 0; j < s.InStripsPerPlane; ++j) {
      uint32_t i = plane * s.InStripsPerPlane + j;
      uint64_t offset = slot_value(s, so, i);
      if (offset > s.fin_size) return ConvertResult::kDamaged;
      // Without byte counts a strip may run to the end of the file.
      uint64_t length = sbc.present ? slot_value(s, sbc, i)
                                    : std::min<uint64_t>(s.fin_size - offset, UINT32_MAX);
      uint64_t expected = input_strip_bytes(s, j);
      if (expected > most_decoded(length)) return ConvertResult::kDamaged;
      if (start + total_cnt + expected > UINT32_MAX) return ConvertResult::kUnsupported;
      FarPtr strip, rows;
      StripIo r = in.get(offset, length, &strip);
      if (r != StripIo::kOk) return from_io(r, ConvertResult::kDamaged);
      r = out.reserve(expected, &rows);
      if (r != StripIo::kOk) return from_io(r, ConvertResult::kWriteFailed);
      // Early writers' strips use the old-style code stream; each strip
      // says which by its first two bytes.
      auto decode = lzw_is_compat_stream(strip, static_cast<uint32_t>(length)) ? lzw_decode_compat
                                                                               : lzw_decode;
      int64_t decoded = decode(strip, rows, static_cast<uint32_t>(length),
                               static_cast<uint32_t>(expected));
      if (decoded < 0) return from_codec(decoded);
      // A strip must give all its rows; one that ends early is damaged.
      if (static_cast<uint64_t>(decoded) != expected) return ConvertResult::kDamaged;
      undo_predictor(rows, expected / s.BytesPerRow, layout, s.Predictor);
      out.commit(expected);
      total_cnt += expected;
    }
    s.sof_n.push_back(static_cast<uint32_t>(start));
    s.sbc_n.push_back(static_cast<uint32_t>(total_cnt));
  }
  return out.flush() ? ConvertResult::kDone : ConvertResult::kWriteFailed;
}

// Copies `count` bytes of a plane's rows, from byte `at` on, wherever the
// input strips put them: an output strip may take rows from two of them.
StripIo read_plane(const TiffState& s, ReadWindow& in, uint32_t plane, uint64_t at,
                   uint64_t count, FarPtr into) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  uint64_t full_strip = input_strip_bytes(s, 0);
  while (count > 0) {
    uint32_t j = static_cast<uint32_t>(at / full_strip);
    uint64_t within = at % full_strip;
    uint64_t n = std::min(count, input_strip_bytes(s, j) - within);
    uint64_t offset = slot_value(s, so, plane * s.InStripsPerPlane + j);
    FarPtr rows;
    StripIo r = in.get(offset + within, n, &rows);
    if (r != StripIo::kOk) return r;
    FMemCpy(into, rows, static_cast<uint32_t>(n));
    into += n;
    at += n;
    count -= n;
  }
  return StripIo::kOk;
}

// Cuts each plane's rows into output strips of StripBytes and encodes each.
ConvertResult compress(TiffState& s) {
  uint64_t plane_bytes = s.ImageBytes / s.Planes;
  uint64_t first = output_position(s);
  if (first == UINT64_MAX) return ConvertResult::kWriteFailed;
  ReadWindow in(s.fin, s.fin_size);
  WriteBuffer out(s.fout, first);
  FarBlock rows(std::max<uint64_t>(1, std::min(s.StripBytes, plane_bytes)));
  if (!rows.p) return ConvertResult::kNoMemory;
  for (uint32_t plane = 0; plane < s.Planes; ++plane) {
    for (uint64_t at = 0; at < plane_bytes; at += s.StripBytes) {
      uint64_t size = std::min(s.StripBytes, plane_bytes - at);
      StripIo r = read_plane(s, in, plane, at, size, rows.p);
      if (r != StripIo::kOk) return from_io(r, ConvertResult::kDamaged);
      uint64_t room = lzw_encode_bound(static_cast<uint32_t>(size));
      FarPtr stream;
      r = out.reserve(room, &stream);
      if (r != StripIo::kOk) return from_io(r, ConvertResult::kWriteFailed);
      int64_t written = lzw_encode_block(rows.p, stream, static_cast<uint32_t>(room),
                                         static_cast<uint32_t>(size));
      if (written < 0) return from_codec(written);
      uint64_t start = out.position();
      if (start + static_cast<uint64_t>(written) > UINT32_MAX) return ConvertResult::kUnsupported;
      out.commit(static_cast<uint64_t>(written));
      s.sof_n.push_back(static_cast<uint32_t>(start));
      s.sbc_n.push_back(static_cast<uint32_t>(written));
    }
  }
  return out.flush() ? ConvertResult::kDone : ConvertResult::kWriteFailed;
}

ConvertResult decide(const TiffState& s, ConvertMode mode) {
  if (!s.compression_present || (s.Compress != 1 && s.Compress != 5))
    return ConvertResult::kOtherCompression;
  if (s.Compress == 5 && mode == ConvertMode::kCompressOnly) return ConvertResult::kAlreadyCompressed;
  if (s.Compress == 1 && mode == ConvertMode::kDecompressOnly) return ConvertResult::kAlreadyUncompressed;
  return ConvertResult::kDone;
}

}  // namespace

ConvertMode qeflzw_mode(const char* arg) {
  switch (arg[0]) {
    case '0': return ConvertMode::kDecompressOnly;
    case '1': return ConvertMode::kCompressOnly;
    default: return ConvertMode::kToOther;
  }
}

ConvertResult qeflzw_convert(int fin, int fout, ConvertMode mode) {
  TiffState s;
  s.fin = fin;
  s.fout = fout;
  struct stat st {};
  if (fstat(fin, &st) != 0) return ConvertResult::kInputNotOpened;
  s.fin_size = static_cast<uint64_t>(st.st_size);

  ConvertResult r = ConvertResult::kDone;
  // The directory lives in the heap; running out of it anywhere ends the
  // run like a far block that cannot be had.
  try {
    r = read_header_and_directory(s);
    if (r == ConvertResult::kDone) r = decide(s, mode);
    if (r == ConvertResult::kDone) r = IFD_first_scan(s);
    if (r == ConvertResult::kDone) r = IFD_second_scan(s);
    if (r == ConvertResult::kDone) r = pre_write_head_IFD(s);
    if (r == ConvertResult::kDone) r = s.compressing() ? compress(s) : decompress(s);
    if (r == ConvertResult::kDone) r = write_multi_value_IFD(s);
  } catch (const std::bad_alloc&) {
    r = ConvertResult::kNoMemory;
  }
  free_memory(s);
  return r;
}
