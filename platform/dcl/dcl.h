// The packed-file format ("implode" streams): our own decoder and encoder.
// This header is the contract the installer and svpack rely on; the layer
// may add more below, but keeps these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dcl {

/// Bytes of work buffer explode needs; it holds all of the decoder's state.
constexpr std::size_t kExplodeWorkSize = 12574;

/// Read callback: fill up to *size bytes of buffer, return how many were
/// given (0 = end of the packed data). *size is not changed.
using ReadPacked = unsigned (*)(char* buffer, unsigned* size);
/// Write callback: take *size bytes from buffer; the result (bytes taken)
/// is not looked at by explode.
using WriteUnpacked = unsigned (*)(char* buffer, unsigned* size);

/// Results of explode.
enum ExplodeResult : unsigned {
  kExplodeOk = 0,            ///< decoded to the end code
  kExplodeBadDictionary = 1, ///< dictionary byte not 4, 5 or 6
  kExplodeBadLiteral = 2,    ///< literal-coding byte neither 0 nor 1
  kExplodeShortInput = 3,    ///< the first read gave 4 bytes or fewer
  kExplodeCorrupt = 4        ///< corrupt or cut-off coded data
};

/// Decodes one packed stream pulled through `read` (asked for 2,048 bytes
/// at a time) and pushes the result through `write` in blocks of 4,096
/// bytes, then a last shorter one. `work_buffer` holds kExplodeWorkSize
/// bytes and all of the decoder's state.
unsigned explode(ReadPacked read, WriteUnpacked write, char* work_buffer);

}  // namespace dcl
