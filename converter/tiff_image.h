// The image data of one directory, converted chunk by chunk (a chunk is a
// strip or a tile). Each chunk goes through three steps:
//   1. read_chunk (main thread): its input bytes, through the read window;
//   2. code_chunk: decode, undo the predictor and reverse the bits, or
//      encode, or copy; a function of the chunk's bytes and its ChunkCoder
//      alone, touching neither file nor directory, so it may run anywhere;
//   3. write_chunk (main thread): the output bytes go through the write
//      buffer in chunk order, and their offset and count are recorded.
// convert_chunks runs steps 1 and 3 on the calling thread and step 2 on the
// chunk pipeline's threads (chunk_pipeline.h).
#pragma once

#include <cstdint>

#include "converter/lzw/lzw.h"
#include "converter/predictor.h"
#include "converter/tiff/tiff_dir.h"

/// What coding one chunk takes.
struct ChunkCoder {
  Action op = Action::kCopy;
  uint64_t expected = 0;    // bytes the chunk decodes to (kDecompress)
  RowLayout layout{};       // its rows, for the predictor
  uint16_t predictor = 1;   // to undo when decompressing
  bool reverse_bits = false;  // FillOrder 2: the stored bytes are bit-reversed
};

/// The coder for chunk k of the directory: the same for every chunk but
/// for `expected`.
ChunkCoder chunk_coder(const TiffState& s, uint64_t k);

/// The most bytes code_chunk can write for an input of `length` bytes.
uint64_t chunk_room(const ChunkCoder& c, uint64_t length);

/// Codes the `length` bytes at `in` (left unchanged) into `out`, which has
/// `room` >= chunk_room(c, length) bytes. Returns the bytes written, or a
/// negative LzwResult: kLzwDamaged also for a chunk that decodes to other
/// than c.expected bytes.
int64_t code_chunk(const ChunkCoder& c, FarPtr in, uint64_t length, FarPtr out, uint64_t room);

/// Converts the directory's chunks, from fout's position on (the end of the
/// reserved head): fills sof_n and sbc_n. kDamaged, kUnsupported, kTooLarge
/// (a TIFF output past 4 GiB), kNoMemory or kWriteFailed. `threads`, when
/// given, is set to the threads that coded them.
TiffResult convert_chunks(TiffState& s, unsigned* threads = nullptr);
