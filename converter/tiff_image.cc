// The image data of a directory, chunk by chunk (see tiff_image.h).
#include "converter/tiff_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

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

// The runs of the input that hold `count` bytes of a plane's rows, from
// byte `at` on, wherever the input strips put them: an output strip may
// take rows from two of them.
TiffResult plane_sources(const TiffState& s, uint32_t plane, uint64_t at, uint64_t count,
                         std::vector<ChunkSource>* sources) {
  const multi_value& so = s.ifd_m[kSlotStripOffsets];
  uint64_t full_strip = input_strip_bytes(s, 0);
  while (count > 0) {
    uint32_t j = static_cast<uint32_t>(at / full_strip);
    uint64_t within = at % full_strip;
    uint64_t n = std::min(count, input_strip_bytes(s, j) - within);
    uint64_t offset = slot_value(s, so, uint64_t{plane} * s.InStripsPerPlane + j);
    if (offset > s.fin_size || within + n > s.fin_size - offset) return TiffResult::kDamaged;
    sources->push_back({offset + within, n});
    at += n;
    count -= n;
  }
  return TiffResult::kOk;
}

// Chunk k's output, `n` bytes from `start` on, in the chunk tables.
TiffResult write_chunk(TiffState& s, uint64_t k, uint64_t start, uint64_t n) {
  if (s.action == Action::kDecompress && !s.tiled) {
    // Decoded strips lie one after the other, so a plane's output strips
    // (one, unless strips of some size are asked for) are cut from its
    // bytes, all once its first input strip has its place.
    if (k % s.InStripsPerPlane == 0) {
      uint64_t plane_bytes = s.ImageBytes / s.Planes;
      for (uint64_t at = 0; at < plane_bytes; at += s.StripBytes) {
        s.sof_n.push_back(start + at);
        s.sbc_n.push_back(std::min(s.StripBytes, plane_bytes - at));
      }
    }
    return TiffResult::kOk;
  }
  s.sof_n.push_back(start);
  s.sbc_n.push_back(n);
  return TiffResult::kOk;
}

// The bytes of coding that conversion_threads shares out. Measured,
// decoding pays for threads only from about 2 MB of stored data a thread
// (a 35 MB page stored in 1 MB is decoded fastest on one thread), encoding
// from 256 KB of image a thread, and copying never.
uint64_t coding_bytes(const TiffState& s) {
  if (s.action == Action::kCompress) return s.ImageBytes;
  if (s.action == Action::kCopy) return 0;
  const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
  uint64_t stored = sbc.present ? 0 : s.fin_size;
  for (uint64_t k = 0; sbc.present && k < s.InChunks; ++k) stored += slot_value(s, sbc, k);
  return stored / 8;
}

}  // namespace

ChunkCoder chunk_coder(const TiffState& s) {
  ChunkCoder c;
  c.op = s.action;
  c.layout = RowLayout{s.BytesPerRow, s.PlanarConfig == 2 ? 1u : s.SamplesPerPixel,
                       s.BitsPerSample / 8u, s.order.big};
  c.predictor = c.op == Action::kCompress ? s.OutPredictor : s.Predictor;
  // Copied bytes keep their order, as the kept FillOrder says.
  c.reverse_bits = s.FillOrder == 2 && c.op != Action::kCopy;
  return c;
}

TiffResult plan_chunk(const TiffState& s, const ChunkCoder& c, uint64_t k, uint64_t* out_at,
                      ChunkPlan* plan, std::vector<ChunkSource>* sources) {
  sources->clear();
  *plan = ChunkPlan{};
  plan->k = k;
  if (gathers_rows(s)) {
    // Strip k cut anew: its plane, and where its rows start in the plane.
    uint64_t plane_bytes = s.ImageBytes / s.Planes;
    uint64_t per_plane = (plane_bytes + s.StripBytes - 1) / s.StripBytes;
    uint64_t at = k % per_plane * s.StripBytes;
    plan->in_len = std::min(s.StripBytes, plane_bytes - at);
    TiffResult r = plane_sources(s, static_cast<uint32_t>(k / per_plane), at, plan->in_len, sources);
    if (r != TiffResult::kOk) return r;
  } else {
    const multi_value& so = s.ifd_m[kSlotStripOffsets];
    const multi_value& sbc = s.ifd_m[kSlotStripByteCounts];
    uint64_t offset = slot_value(s, so, k);
    if (offset > s.fin_size) return TiffResult::kDamaged;
    if (s.input_uncompressed()) {
      // Uncompressed chunks are taken at their rows' size.
      plan->in_len = input_chunk_bytes(s, k);
    } else {
      // Without byte counts an LZW strip may run to the end of the file.
      plan->in_len = sbc.present ? slot_value(s, sbc, k) : std::min<uint64_t>(s.fin_size - offset, UINT32_MAX);
    }
    if (plan->in_len > UINT32_MAX) return TiffResult::kUnsupported;
    if (plan->in_len > s.fin_size - offset) return TiffResult::kDamaged;
    sources->push_back({offset, plan->in_len});
  }
  switch (c.op) {
    case Action::kDecompress:
      plan->room = input_chunk_bytes(s, k);
      if (plan->room > most_decoded(plan->in_len)) return TiffResult::kDamaged;
      break;
    case Action::kCompress:
      plan->room = lzw_encode_bound(static_cast<uint32_t>(plan->in_len));
      break;
    case Action::kCopy:
      plan->as_read = true;
      break;
  }
  // The codecs count in 32 bits: a chunk that may decode to more than
  // 4 GiB, or whose code stream may pass it, is not one they can hold.
  if (plan->room > UINT32_MAX) return TiffResult::kUnsupported;
  // Decoded and copied chunks have known sizes, so their places are known
  // too; encoded ones follow each other in order.
  if (c.op != Action::kCompress) {
    plan->out_at = *out_at;
    *out_at += c.op == Action::kCopy ? plan->in_len : plan->room;
  }
  return TiffResult::kOk;
}

void choose_encoder(const TiffState& s, const std::vector<ChunkSource>& sources, ChunkCoder& c) {
  // A strip of the three-argument form whole; enough of a larger one to
  // tell the data apart.
  constexpr uint64_t kSampleBytes = 64 << 10;
  std::vector<FileSpan> spans;
  uint64_t n = 0;
  for (const ChunkSource& from : sources) {
    if (n == kSampleBytes) break;
    spans.push_back({from.at, std::min(from.length, kSampleBytes - n), nullptr});
    n += spans.back().length;
  }
  FarPtr sample = n > 0 ? FarAllocMem(static_cast<uint32_t>(n)) : nullptr;
  if (sample == nullptr) return;  // the encoder then judges batch by batch
  uint64_t at = 0;
  for (FileSpan& span : spans) {
    span.data = sample + at;
    at += span.length;
  }
  size_t done = 0;
  if (read_spans(s.fin, spans.data(), spans.size(), &done)) {
    if (c.reverse_bits) reverse_bits(sample, n);
    apply_predictor(sample, n / c.layout.row_bytes, c.layout, c.predictor);
    c.encoder = lzw_choose_encoder(sample, static_cast<uint32_t>(n));
  }
  FarFreeMem(sample);
}

int64_t code_chunk(const ChunkCoder& c, FarPtr in, uint64_t length, FarPtr out, uint64_t room) {
  if (c.op == Action::kCopy) {
    std::memcpy(out, in, length);
    return static_cast<int64_t>(length);
  }
  // The codec works on the bytes in their usual order: the stored ones are
  // turned around before it, and its output after it.
  if (c.reverse_bits) reverse_bits(in, length);
  int64_t n;
  if (c.op == Action::kCompress) {
    apply_predictor(in, length / c.layout.row_bytes, c.layout, c.predictor);
    n = lzw_encode_block(in, out, static_cast<uint32_t>(room), static_cast<uint32_t>(length));
  } else {
    // Early writers' strips use the old-style code stream; each strip says
    // which by its first two bytes.
    auto decode = lzw_is_compat_stream(in, static_cast<uint32_t>(length)) ? lzw_decode_compat : lzw_decode;
    n = decode(in, out, static_cast<uint32_t>(length), static_cast<uint32_t>(room));
    // A chunk must give all its rows; one that ends early is damaged.
    if (n >= 0 && static_cast<uint64_t>(n) != room) return kLzwDamaged;
    if (n >= 0) undo_predictor(out, room / c.layout.row_bytes, c.layout, c.predictor);
  }
  if (n > 0 && c.reverse_bits) reverse_bits(out, static_cast<uint64_t>(n));
  return n;
}

namespace {

// Encoding: the chunks of a batch go to the encoder together, which codes
// several at once where that pays.
void encode_chunks(const ChunkCoder& c, ChunkJob* jobs, size_t n) {
  LzwPiece pieces[kMostJobsAtOnce];
  for (size_t i = 0; i < n; ++i) {
    if (c.reverse_bits) reverse_bits(jobs[i].in, jobs[i].in_len);
    apply_predictor(jobs[i].in, jobs[i].in_len / c.layout.row_bytes, c.layout, c.predictor);
    pieces[i] = {jobs[i].in, static_cast<uint32_t>(jobs[i].in_len), jobs[i].out,
                 static_cast<uint32_t>(jobs[i].room), 0};
  }
  lzw_encode_blocks(pieces, n, c.encoder);
  for (size_t i = 0; i < n; ++i) {
    int64_t r = pieces[i].result;
    if (r > 0 && c.reverse_bits) reverse_bits(jobs[i].out, static_cast<uint64_t>(r));
    jobs[i].result = r < 0 ? chunk_failure(from_codec(r)) : r;
  }
}

// A failed run leaves nothing in a regular output past the chunks before
// the failure: outputs of later chunks may have been written meanwhile.
void cut_after_failure(int fd, uint64_t end) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > end)
    (void)ftruncate(fd, static_cast<off_t>(end));
}

}  // namespace

TiffResult convert_chunks(TiffState& s, unsigned* threads) {
  // TiffState's invariants: 1 (the directory sorted, no tag twice) and 3
  // (the chunk tables are filled here, StripCnt values each).
  assert(std::adjacent_find(s.ifd.begin(), s.ifd.end(), [](const IfdEntry& a, const IfdEntry& b) {
           return a.tag >= b.tag;
         }) == s.ifd.end());
  assert(s.sof_n.empty() && s.sbc_n.empty() && job_count(s) > 0);
  ChunkCoder coder = chunk_coder(s);
  ChunkFiles files;
  files.in = s.fin;
  files.out = s.fout;
  // The chunks follow the head (pre_write_head_IFD): their places are
  // counted from there, also on a device that keeps no position.
  files.out_start = s.out_base + s.head_bytes;
  // Every offset of a TIFF file is 32 bits.
  files.out_limit = s.big_out ? UINT64_MAX : UINT32_MAX;
  // Decoded chunks have known sizes, so the output's size is known too;
  // encoded ones have blocks set aside as they come (ChunkFiles).
  files.aside_end = files.out_start;
  if (s.action == Action::kDecompress) {
    set_blocks_aside(s.fout, files.out_start, s.ImageBytes);
    files.aside_end += s.ImageBytes;
  }
  uint64_t out_at = files.out_start;
  ChunkPlan plan;
  std::vector<ChunkSource> sources;
  TiffResult r = plan_chunk(s, coder, 0, &out_at, &plan, &sources);
  // The encoder is chosen once, from the first chunk: an image's strips are
  // alike enough.
  if (r == TiffResult::kOk && s.action == Action::kCompress) choose_encoder(s, sources, coder);

  unsigned thread_count = conversion_threads(coding_bytes(s));
  if (s.max_threads != 0) thread_count = std::min(thread_count, s.max_threads);
  ChunkPipeline pipe(
      thread_count, files,
      [coder](uint64_t, FarPtr in, uint64_t length, FarPtr out, uint64_t room) {
        int64_t n = code_chunk(coder, in, length, out, room);
        return n < 0 ? chunk_failure(from_codec(n)) : n;
      },
      [&s](uint64_t k, uint64_t at, uint64_t n) { return write_chunk(s, k, at, n); },
      s.action == Action::kCompress
          ? ChunkBatchStep([coder](ChunkJob* jobs, size_t n) { encode_chunks(coder, jobs, n); })
          : nullptr);
  for (uint64_t k = 0;;) {
    r = r == TiffResult::kOk ? pipe.submit(plan, sources.data(), sources.size()) : pipe.fail(r);
    if (r != TiffResult::kOk || ++k == job_count(s)) break;
    r = plan_chunk(s, coder, k, &out_at, &plan, &sources);
  }
  // After a failure too: no thread writes any more.
  r = pipe.finish();
  if (threads) *threads = pipe.threads_used();
  if (r == TiffResult::kWriteFailed) s.write_error = pipe.write_error();
  if (r != TiffResult::kOk) {
    cut_after_failure(s.fout, pipe.end());
    return r;
  }
  assert(s.sof_n.size() == s.StripCnt && s.sbc_n.size() == s.StripCnt);
  return TiffResult::kOk;
}
