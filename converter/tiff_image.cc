// The image data of a directory, chunk by chunk (see tiff_image.h).
#include "converter/tiff_image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "converter/chunk_pipeline.h"
#include "converter/lzw/lzw_compat.h"
#include "converter/strip_io.h"

namespace {

TiffResult from_codec(int64_t r) {
  switch (r) {
    case kLzwNoMemory: return TiffResult::kNoMemory;
    case kLzwNoRoom: return TiffResult::kWriteFailed;
    default: return TiffResult::kDamaged;
  }
}

TiffResult from_io(StripIo r, TiffResult failed) {
  return r == StripIo::kNoMemory ? TiffResult::kNoMemory : failed;
}

// The most an LZW stream of `length` bytes can decode to: every code is at
// least 9 bits and stands for at most 4096 bytes. A chunk that claims more
// rows than that is damaged, and no buffer is sized from its claim.
uint64_t most_decoded(uint64_t length) { return (length * 8 / 9 + 1) * 4096; }

// FillOrder 2 stores each byte with its bits in reverse order.
void reverse_bits(uint8_t* p, uint64_t n) {
  static const auto kTable = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b) r = static_cast<uint8_t>(r | (((i >> b) & 1) << (7 - b)));
      t[i] = r;
    }
    return t;
  }();
  for (uint64_t i = 0; i < n; ++i) p[i] = kTable[p[i]];
}

// Whether the chunks are cut anew (rows gathered from the input strips)
// rather than taken one input chunk for one output chunk.
bool gathers_rows(const TiffState& s) { return s.action == Action::kCompress && !s.tiled; }

uint64_t job_count(const TiffState& s) { return gathers_rows(s) ? s.StripCnt : s.InChunks; }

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
    uint64_t offset = slot_value(s, so, uint64_t{plane} * s.InStripsPerPlane + j);
    FarPtr rows;
    StripIo r = in.get(offset + within, n, &rows);
    if (r != StripIo::kOk) return r;
    std::memcpy(into, rows, n);
    into += n;
    at += n;
    count -= n;
  }
  return StripIo::kOk;
}

// Strip k cut anew: its plane, where its rows start in the plane, and its
// bytes.
struct GatheredStrip {
  uint32_t plane;
  uint64_t at, bytes;
};
GatheredStrip gathered_strip(const TiffState& s, uint64_t k) {
  uint64_t plane_bytes = s.ImageBytes / s.Planes;
  uint64_t per_plane = (plane_bytes + s.StripBytes - 1) / s.StripBytes;
  uint64_t at = k % per_plane * s.StripBytes;
  return {static_cast<uint32_t>(k / per_plane), at, std::min(s.StripBytes, plane_bytes - at)};
}

// Step 1: the input bytes of job k. `rows` has room for them for strips cut
// anew.
TiffResult read_chunk(const TiffState& s, ReadWindow& in, FarPtr rows, uint64_t k, FarPtr* data,
                      uint64_t* length) {
  if (gathers_rows(s)) {
    GatheredStrip g = gathered_strip(s, k);
    *length = g.bytes;
    *data = rows;
    StripIo r = read_plane(s, in, g.plane, g.at, g.bytes, rows);
    return r == StripIo::kOk ? TiffResult::kOk : from_io(r, TiffResult::kDamaged);
  }
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  uint64_t offset = slot_value(s, so, k);
  if (offset > s.fin_size) return TiffResult::kDamaged;
  if (s.input_uncompressed()) {
    // Uncompressed chunks are taken at their rows' size.
    *length = input_chunk_bytes(s, k);
  } else {
    // Without byte counts an LZW strip may run to the end of the file.
    *length = sbc.present ? slot_value(s, sbc, k) : std::min<uint64_t>(s.fin_size - offset, UINT32_MAX);
  }
  if (*length > UINT32_MAX) return TiffResult::kUnsupported;
  StripIo r = in.get(offset, *length, data);
  return r == StripIo::kOk ? TiffResult::kOk : from_io(r, TiffResult::kDamaged);
}

// Step 3: job k's output, `n` bytes from `start` on, in the chunk tables.
// Decompressed strips join into one output strip per plane.
TiffResult write_chunk(TiffState& s, uint64_t k, uint64_t start, uint64_t n) {
  if (!s.big_out && start + n > UINT32_MAX) return TiffResult::kTooLarge;
  bool joined = s.action == Action::kDecompress && !s.tiled;
  if (!joined || k % s.InStripsPerPlane == 0) {
    s.sof_n.push_back(start);
    s.sbc_n.push_back(0);
  }
  s.sbc_n.back() += n;
  return TiffResult::kOk;
}

// The bytes of coding that conversion_threads shares out. Threads add a
// copy of every output byte on the calling thread; measured, decoding pays
// that back only from about 2 MB of stored data a thread (a 35 MB page
// stored in 1 MB is decoded fastest on one thread), encoding from 256 KB
// of image a thread, and copying never.
uint64_t coding_bytes(const TiffState& s) {
  if (s.action == Action::kCompress) return s.ImageBytes;
  if (s.action == Action::kCopy) return 0;
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  uint64_t stored = sbc.present ? 0 : s.fin_size;
  for (uint64_t k = 0; sbc.present && k < s.InChunks; ++k) stored += slot_value(s, sbc, k);
  return stored / 8;
}

}  // namespace

ChunkCoder chunk_coder(const TiffState& s, uint64_t k) {
  ChunkCoder c;
  c.op = s.action;
  c.expected = c.op == Action::kDecompress ? input_chunk_bytes(s, k) : 0;
  c.layout = RowLayout{s.BytesPerRow, s.PlanarConfig == 2 ? 1u : s.SamplesPerPixel,
                       s.BitsPerSample / 8u, s.order.big};
  c.predictor = s.Predictor;
  // Copied bytes keep their order, as the kept FillOrder says.
  c.reverse_bits = s.FillOrder == 2 && c.op != Action::kCopy;
  return c;
}

uint64_t chunk_room(const ChunkCoder& c, uint64_t length) {
  switch (c.op) {
    case Action::kDecompress: return c.expected;
    case Action::kCompress: return lzw_encode_bound(static_cast<uint32_t>(length));
    default: return length;
  }
}

int64_t code_chunk(const ChunkCoder& c, FarPtr in, uint64_t length, FarPtr out, uint64_t room) {
  if (c.op == Action::kCopy) {
    std::memcpy(out, in, length);
    return static_cast<int64_t>(length);
  }
  // The codec works on the bytes in their usual order: the stored ones are
  // turned around before it, and its output after it.
  std::vector<uint8_t> turned;
  if (c.reverse_bits) {
    turned.assign(in, in + length);
    reverse_bits(turned.data(), length);
    in = turned.data();
  }
  int64_t n;
  if (c.op == Action::kCompress) {
    n = lzw_encode_block(in, out, static_cast<uint32_t>(room), static_cast<uint32_t>(length));
  } else {
    // Early writers' strips use the old-style code stream; each strip says
    // which by its first two bytes.
    auto decode = lzw_is_compat_stream(in, static_cast<uint32_t>(length)) ? lzw_decode_compat : lzw_decode;
    n = decode(in, out, static_cast<uint32_t>(length), static_cast<uint32_t>(c.expected));
    // A chunk must give all its rows; one that ends early is damaged.
    if (n >= 0 && static_cast<uint64_t>(n) != c.expected) return kLzwDamaged;
    if (n >= 0) undo_predictor(out, c.expected / c.layout.row_bytes, c.layout, c.predictor);
  }
  if (n > 0 && c.reverse_bits) reverse_bits(out, static_cast<uint64_t>(n));
  return n;
}

namespace {

// Encoding: the chunks of a batch go to the encoder together, which codes
// several at once where that pays.
void encode_chunks(ChunkJob* jobs, size_t n) {
  LzwPiece pieces[kMostJobsAtOnce];
  for (size_t i = 0; i < n; ++i)
    pieces[i] = {jobs[i].in, static_cast<uint32_t>(jobs[i].in_len), jobs[i].out,
                 static_cast<uint32_t>(jobs[i].room), 0};
  lzw_encode_blocks(pieces, n);
  for (size_t i = 0; i < n; ++i) {
    int64_t r = pieces[i].result;
    jobs[i].result = r < 0 ? chunk_failure(from_codec(r)) : r;
  }
}

}  // namespace

TiffResult convert_chunks(TiffState& s, unsigned* threads) {
  // The chunks follow the head (where pre_write_head_IFD left fout): their
  // places are counted from there, also on a device that keeps no position.
  ReadWindow in(s.fin, s.fin_size);
  WriteBuffer out(s.fout, s.out_base + s.head_bytes);
  // Decoded chunks have known sizes, so the output's size is known too.
  if (s.action == Action::kDecompress) {
    uint64_t total = 0;
    for (uint64_t k = 0; k < job_count(s); ++k) total += chunk_coder(s, k).expected;
    out.will_write(total);
  }
  // Step 2 runs on the pipeline's threads, steps 1 and 3 here, in order.
  ChunkPipeline pipe(
      conversion_threads(coding_bytes(s)), out,
      [&s](uint64_t k, FarPtr data, uint64_t length, FarPtr dst, uint64_t room) {
        int64_t n = code_chunk(chunk_coder(s, k), data, length, dst, room);
        return n < 0 ? chunk_failure(from_codec(n)) : n;
      },
      [&s](uint64_t k, uint64_t start, uint64_t n) { return write_chunk(s, k, start, n); },
      // (Bit-reversed strips are turned around first, chunk by chunk.)
      s.action == Action::kCompress && !chunk_coder(s, 0).reverse_bits ? encode_chunks : nullptr);
  for (uint64_t k = 0; k < job_count(s); ++k) {
    // Strips cut anew gather their rows in the pipeline's room; other
    // chunks are read in place.
    FarPtr rows = nullptr;
    if (gathers_rows(s)) {
      uint64_t size = gathered_strip(s, k).bytes;
      TiffResult r = pipe.input_room(size, chunk_room(chunk_coder(s, k), size), &rows);
      if (r != TiffResult::kOk) return r;
    }
    FarPtr data;
    uint64_t length;
    TiffResult r = read_chunk(s, in, rows, k, &data, &length);
    if (r != TiffResult::kOk) return pipe.fail(r);

    ChunkCoder coder = chunk_coder(s, k);
    if (coder.op == Action::kDecompress && coder.expected > most_decoded(length))
      return pipe.fail(TiffResult::kDamaged);
    // The codecs count in 32 bits: a chunk that may decode to more than
    // 4 GiB, or whose code stream may pass it, is not one they can hold.
    if (chunk_room(coder, length) > UINT32_MAX) return pipe.fail(TiffResult::kUnsupported);
    r = pipe.submit(k, data, length, chunk_room(coder, length));
    if (r != TiffResult::kOk) return r;
  }
  TiffResult r = pipe.finish();
  if (threads) *threads = pipe.threads_used();
  if (r != TiffResult::kOk) return r;
  return out.flush() ? TiffResult::kOk : TiffResult::kWriteFailed;
}
