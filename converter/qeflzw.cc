// The conversion driver: decides what to do, runs the directory scans, and
// converts the image strip by strip between the reserved head and the
// directory written at the end.
//
// Only one strip is in memory at a time: decompressing holds one input strip
// and its decoded rows; compressing holds one output strip's rows (at most
// 8192 bytes, or one row when rows are longer) and the encoder's work block.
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
#include "converter/tiff_dir.h"

namespace {

// A far block that is freed on every way out of the strip that took it.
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

bool read_exact(int fd, uint64_t offset, uint64_t count, FarPtr into) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  return EmmRead(fd, static_cast<uint32_t>(count), into) == static_cast<int64_t>(count);
}

uint64_t output_position(const TiffState& s) {
  off_t at = lseek(s.fout, 0, SEEK_CUR);
  return at < 0 ? UINT64_MAX : static_cast<uint64_t>(at);
}

// Decodes every strip of every plane; each plane becomes one output strip.
ConvertResult decompress(TiffState& s) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  RowLayout layout{s.BytesPerRow, s.PlanarConfig == 2 ? 1u : s.SamplesPerPixel,
                   s.BitsPerSample / 8u, s.order.big};
  for (uint32_t plane = 0; plane < s.Planes; ++plane) {
    uint64_t start = output_position(s);
    if (start == UINT64_MAX) return ConvertResult::kWriteFailed;
    uint64_t total_cnt = 0;
    for (uint32_t j = 0; j < s.InStripsPerPlane; ++j) {
      uint32_t i = plane * s.InStripsPerPlane + j;
      uint64_t offset = slot_value(s, so, i);
      // Without byte counts a strip may run to the end of the file.
      uint64_t length = sbc.present ? slot_value(s, sbc, i)
                                    : std::min<uint64_t>(s.fin_size - offset, UINT32_MAX);
      uint64_t expected = input_strip_bytes(s, j);
      if (expected > most_decoded(length)) return ConvertResult::kDamaged;
      if (start + total_cnt + expected > UINT32_MAX) return ConvertResult::kUnsupported;
      FarBlock inb(length), outb(expected);
      if (!inb.p || !outb.p) return ConvertResult::kNoMemory;
      if (!read_exact(s.fin, offset, length, inb.p)) return ConvertResult::kDamaged;
      // Early writers' strips use the old-style code stream; each strip
      // says which by its first two bytes.
      auto decode = lzw_is_compat_stream(inb.p, static_cast<uint32_t>(length)) ? lzw_decode_compat
                                                                                : lzw_decode;
      int64_t decoded = decode(inb.p, outb.p, static_cast<uint32_t>(length),
                               static_cast<uint32_t>(expected));
      if (decoded < 0) return from_codec(decoded);
      // A strip must give all its rows; one that ends early is damaged.
      if (static_cast<uint64_t>(decoded) != expected) return ConvertResult::kDamaged;
      undo_predictor(outb.p, expected / s.BytesPerRow, layout, s.Predictor);
      if (EmmWrite(s.fout, static_cast<uint32_t>(expected), outb.p) != static_cast<int64_t>(expected))
        return ConvertResult::kWriteFailed;
      total_cnt += expected;
    }
    s.sof_n.push_back(static_cast<uint32_t>(start));
    s.sbc_n.push_back(static_cast<uint32_t>(total_cnt));
  }
  return ConvertResult::kDone;
}

// Reads `count` bytes of a plane's rows, from byte `at` on, wherever the
// input strips put them: an output strip may take rows from two of them.
bool read_plane(const TiffState& s, uint32_t plane, uint64_t at, uint64_t count, FarPtr into) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  uint64_t full_strip = input_strip_bytes(s, 0);
  while (count > 0) {
    uint32_t j = static_cast<uint32_t>(at / full_strip);
    uint64_t within = at % full_strip;
    uint64_t n = std::min(count, input_strip_bytes(s, j) - within);
    uint64_t offset = slot_value(s, so, plane * s.InStripsPerPlane + j);
    if (!read_exact(s.fin, offset + within, n, into)) return false;
    into += n;
    at += n;
    count -= n;
  }
  return true;
}

// Cuts each plane's rows into output strips of StripBytes and encodes each.
ConvertResult compress(TiffState& s) {
  uint64_t plane_bytes = s.ImageBytes / s.Planes;
  for (uint32_t plane = 0; plane < s.Planes; ++plane) {
    for (uint64_t at = 0; at < plane_bytes; at += s.StripBytes) {
      uint64_t size = std::min(s.StripBytes, plane_bytes - at);
      // The work block only buffers the code stream on its way to the file;
      // a bigger one means fewer writes.
      uint64_t work = std::max<uint64_t>(12288, size + size / 2);
      FarBlock inb(size), outb(work);
      if (!inb.p || !outb.p) return ConvertResult::kNoMemory;
      if (!read_plane(s, plane, at, size, inb.p)) return ConvertResult::kDamaged;
      uint64_t start = output_position(s);
      if (start == UINT64_MAX) return ConvertResult::kWriteFailed;
      int64_t written = lzw_encode(s.fout, inb.p, outb.p, static_cast<uint32_t>(work),
                                   static_cast<uint32_t>(size));
      if (written < 0) return from_codec(written);
      if (start + static_cast<uint64_t>(written) > UINT32_MAX) return ConvertResult::kUnsupported;
      s.sof_n.push_back(static_cast<uint32_t>(start));
      s.sbc_n.push_back(static_cast<uint32_t>(written));
    }
  }
  return ConvertResult::kDone;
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

ConvertResult qeflzw_run(int argc, const char* const* argv) {
  if (argc != 4) return ConvertResult::kWrongArguments;
  ConvertMode mode = qeflzw_mode(argv[3]);

  int fin = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat in {};
  if (fin < 0) return ConvertResult::kInputNotOpened;
  if (fstat(fin, &in) != 0 || S_ISDIR(in.st_mode)) {
    close(fin);
    return ConvertResult::kInputNotOpened;
  }
  // Opened without truncation first: if it is the input under another name
  // (or a link to it), it must not lose a byte.
  int fout = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fout < 0) {
    close(fin);
    return ConvertResult::kOutputNotCreated;
  }
  struct stat out {};
  if (fstat(fout, &out) != 0) {
    close(fin);
    close(fout);
    return ConvertResult::kOutputNotCreated;
  }
  if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    close(fin);
    close(fout);
    return ConvertResult::kSameFile;
  }
  bool regular = S_ISREG(out.st_mode);
  if (regular && ftruncate(fout, 0) != 0) {
    close(fin);
    close(fout);
    return ConvertResult::kOutputNotCreated;
  }

  ConvertResult r = qeflzw_convert(fin, fout, mode);
  // A failed run leaves no partial image behind that could pass for one.
  if (r != ConvertResult::kDone && regular) (void)ftruncate(fout, 0);
  close(fin);
  if (close(fout) != 0 && r == ConvertResult::kDone) r = ConvertResult::kWriteFailed;
  return r;
}
