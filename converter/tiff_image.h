// The image data of one directory, converted chunk by chunk (a chunk is a
// strip or a tile). The calling thread works out, once for the image, how
// its chunks are coded (ChunkCoder), and once for each chunk where its
// input lies and what room its output takes (plan_chunk); the chunk
// pipeline's threads then read, code and write the chunks
// (chunk_pipeline.h), and the calling thread records each output's place
// in the chunk tables as the pipeline reports it.
#pragma once

#include <cstdint>
#include <vector>

#include "converter/chunk_pipeline.h"
#include "converter/lzw/lzw.h"
#include "converter/predictor.h"
#include "converter/tiff/tiff_dir.h"

/// How the image's chunks are coded: the same for every chunk.
struct ChunkCoder {
  Action op = Action::kCopy;
  RowLayout layout{};         // its rows, for the predictor
  uint16_t predictor = 1;     // to undo when decompressing, to apply when compressing
  bool reverse_bits = false;  // FillOrder 2: the stored bytes are bit-reversed
  LzwEncoder encoder = LzwEncoder::kJudge;  // when compressing: chosen once
};

/// The coder for the directory's chunks. (The encoder is for the caller to
/// choose, from the image's first chunk: choose_encoder.)
ChunkCoder chunk_coder(const TiffState& s);

/// Sets c.encoder from the first bytes of the image's first chunk, planned
/// with `sources`, as the encoder will see them.
void choose_encoder(const TiffState& s, const std::vector<ChunkSource>& sources, ChunkCoder& c);

/// Plans chunk k of the directory (a strip cut anew, when compressing
/// strips): its input's runs in the input file (into *sources), its room
/// and, but when compressing, its output's place, `*out_at` moving past
/// it. kDamaged or kUnsupported for a chunk that cannot be coded.
TiffResult plan_chunk(const TiffState& s, const ChunkCoder& c, uint64_t k, uint64_t* out_at,
                      ChunkPlan* plan, std::vector<ChunkSource>* sources);

/// Codes the `length` bytes at `in` (which it may change) into `out`,
/// which has `room` bytes: the plan's room. When decompressing, `room` is
/// what the chunk decodes to. Returns the bytes written, or a negative
/// LzwResult: kLzwDamaged also for a chunk that decodes to fewer bytes.
int64_t code_chunk(const ChunkCoder& c, FarPtr in, uint64_t length, FarPtr out, uint64_t room);

/// Converts the directory's chunks, from the end of its reserved head on:
/// fills sof_n and sbc_n. kDamaged, kUnsupported, kTooLarge (a TIFF output
/// past 4 GiB), kNoMemory or kWriteFailed (with s.write_error); after a
/// failure the output holds nothing past the chunks before the failing
/// one. `threads`, when given, is set to the threads that coded them.
TiffResult convert_chunks(TiffState& s, unsigned* threads = nullptr);
