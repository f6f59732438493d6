// The converter's LZW codec and its far-memory layer.
//
// On this system a far block is heap memory and a far address a plain
// pointer; sizes are 32-bit. The allocator still counts 16-byte paragraphs
// against a budget (unlimited in the program, settable by tests), so that
// running out of memory behaves the same way at the same sizes. Blocks may
// be taken and given back on any thread, and each codec call keeps its
// state to itself, so several strips can be coded at once.
//
// This header is the codec's contract: what the conversion driver and the
// tests of behaviour use. The codecs' own state and steps are in
// lzw_internal.h, which nothing outside them includes.
#pragma once

#include <cstddef>
#include <cstdint>

using FarPtr = unsigned char*;

// ---- Far memory -----------------------------------------------------------

/// A new block of at least `size` bytes (rounded up to whole paragraphs),
/// or null when the budget cannot supply it. A size of 0 gives null and
/// takes nothing from the budget. Contents are unspecified.
FarPtr FarAllocMem(uint32_t size);

/// Releases a block from FarAllocMem. 0 when freed, -1 for a null address.
int FarFreeMem(FarPtr block);

/// Copies `count` bytes from `src` to `dst` (the regions do not overlap).
void FMemCpy(FarPtr dst, const unsigned char* src, uint32_t count);

/// Test seam: the paragraphs the allocator may still hand out. The program
/// never sets it (the budget is unlimited); tests set it to reproduce low
/// memory. far_mem_set_budget(-1) makes it unlimited again.
void far_mem_set_budget(int64_t paragraphs);
int64_t far_mem_paragraphs_free();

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

/// Encodes every piece of `pieces[0..count)` exactly as lzw_encode_block
/// would (same stream, same result), several at once where that is faster:
/// on data of short strings (noisy photographs), as judged by the first
/// pieces, and when the memory for it can be had (460 KB while four are
/// coded together); else one after another. Pieces are independent: a
/// failure of one leaves the others' results as they would be alone.
/// Returns how many pieces were encoded together with others.
size_t lzw_encode_blocks(LzwPiece* pieces, size_t count);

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

