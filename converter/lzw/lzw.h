// The converter's LZW codec: the TIFF 6.0 encoder and decoder, working in
// far memory (converter/far/far_memory.h). Each codec call keeps its state
// to itself, so several strips can be coded at once on different threads.
//
// This header is the codec's contract: what the conversion driver and the
// tests of behaviour use. The codecs' own state and steps are in
// lzw_internal.h, which nothing outside them includes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/far/far_memory.h"

// ---- Codec results ---------------------------------------------------------

/// Results below zero from lzw_encode_block / lzw_decode; 0 and above are counts.
enum LzwResult : int64_t {
  kLzwNoMemory = -1,   ///< a table block could not be had (the driver's -4)
  kLzwDamaged = -2,    ///< the code stream is not valid LZW (decoder only)
  kLzwNoRoom = -3      ///< the output block is below the stream's bound (encoder only)
};

// ---- Code values ------------------------------------------------------------

/// The codes every stream gives the same meaning: 0 to 255 stand for their
/// byte, then the clear and end codes, then the strings the table defines.
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;

// ---- LZW encoder ----------------------------------------------------------

/// The most bytes the code stream of `length` input bytes can take.
uint64_t lzw_encode_bound(uint32_t length);

/// Compresses `length` bytes at `input` into one code stream in `output`,
/// which holds `output_size` bytes: at least lzw_encode_bound(length), else
/// nothing is done and the result is kLzwNoRoom. Returns the stream's
/// length, or kLzwNoMemory.
int64_t lzw_encode_block(FarPtr input, FarPtr output, uint32_t output_size,
                         uint32_t length);

/// One piece for lzw_encode_blocks: lzw_encode_block's arguments, and its
/// result once encoded.
struct LzwPiece {
  FarPtr input;
  uint32_t length;
  FarPtr output;
  uint32_t output_size;
  int64_t result;
};

/// How lzw_encode_blocks encodes: four pieces at once (kLanes, faster on
/// data of short strings such as noisy photographs), one after another
/// (kOnePiece, faster on the rest), or as the first piece shows (kJudge:
/// it is encoded alone, and judged).
enum class LzwEncoder { kJudge, kOnePiece, kLanes };

/// The encoder for data like the `length` bytes at `sample`, judged from
/// its code stream: for a caller that encodes many pieces of one image, so
/// that it judges once. kOnePiece where the lanes cannot pay (no SSE2).
LzwEncoder lzw_choose_encoder(FarPtr sample, uint32_t length);

/// Encodes every piece of `pieces[0..count)` exactly as lzw_encode_block
/// would (same stream, same result), by `encoder`; four pieces at once
/// only when the memory for it can be had (460 KB), else one after
/// another. Pieces are independent: a failure of one leaves the others'
/// results as they would be alone. Returns how many pieces were encoded
/// together with others.
size_t lzw_encode_blocks(LzwPiece* pieces, size_t count, LzwEncoder encoder = LzwEncoder::kJudge);

// ---- LZW decoder ----------------------------------------------------------

/// Decodes the code stream of `length` bytes at `input` into `output`,
/// which holds `capacity` bytes. Never reads past input + length nor writes
/// past output + capacity: decoding stops when the output is full. Returns
/// the number of bytes written, or a negative LzwResult (kLzwDamaged for a
/// code above the next free code, a code past 4,095 without a clear, or a
/// stream that runs out before its end code; kLzwNoMemory when its table
/// cannot be had, or the output lies above the 48-bit addresses the table
/// can hold, which no Linux process's heap does).
int64_t lzw_decode(FarPtr input, FarPtr output, uint32_t length,
                   uint32_t capacity);
