// The old-style LZW code stream: what early TIFF writers produced before
// the bit order and the widening points were fixed. The converter reads it
// (decompressing only); it always writes the standard stream.
#pragma once

#include <cstdint>

#include "converter/lzw/lzw.h"

/// True when the strip of `length` bytes at `data` opens with an old-style
/// clear code: byte 0 is 0x00 and bit 0 of byte 1 is set (code 256 read
/// low bit first). A standard stream opens with 0x80, its clear code read
/// high bit first; one that omits its clear code and starts with the
/// literal 0 or 1 could pass this test too, and is then taken as old-style,
/// as libtiff takes it. Fewer than 2 bytes: false.
bool lzw_is_compat_stream(const unsigned char* data, uint32_t length);

/// Decodes the old-style code stream of `length` bytes at `input` into
/// `output`, which holds `capacity` bytes. Never reads past input + length
/// nor writes past output + capacity: decoding stops when the output is
/// full. Returns the number of bytes written, or
///  - kLzwNoMemory: the code table could not be had;
///  - kLzwDamaged:  a stream that does not open with a clear code, a string
///                  code right after a clear, a code above the next free
///                  one, more codes after the table is full than the format
///                  tolerates (1,023) without a clear, or a stream that runs
///                  out before its end code while the output still has room.
int64_t lzw_decode_compat(FarPtr input, FarPtr output, uint32_t length,
                          uint32_t capacity);
