// The packed-file format ("implode" streams): our own decoder and encoder.
// This header is the contract the installer and svpack rely on; the layer
// may add more below, but keeps these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

/// The same decoder with callbacks that get a caller's context pointer, for
/// callers that keep their files in an object rather than in globals.
using ReadPackedWith = unsigned (*)(char* buffer, unsigned* size, void* context);
using WriteUnpackedWith = unsigned (*)(char* buffer, unsigned* size, void* context);
unsigned explode(ReadPackedWith read, WriteUnpackedWith write,
                 char* work_buffer, void* context);

/// Decodes a packed stream held in memory, appending the output to
/// `unpacked` (also on an error: what was decoded before it). The stream is
/// offered in reads of `chunk` bytes at most (the library's rules apply, so
/// a chunk of 4 or fewer fails with kExplodeShortInput).
unsigned explode_memory(std::span<const std::uint8_t> packed,
                        std::vector<std::uint8_t>& unpacked,
                        unsigned chunk = 2048);

/// How literal bytes are stored: header byte 0.
enum class LiteralCoding : std::uint8_t {
  kBinary = 0,  ///< 8 raw bits each: best for binary data
  kAscii = 1    ///< a fixed code that favours English text
};

/// Dictionary size (reach of copies of 3 bytes or more): header byte 1.
enum class DictionarySize : std::uint8_t { k1024 = 4, k2048 = 5, k4096 = 6 };

struct ImplodeOptions {
  LiteralCoding literals = LiteralCoding::kBinary;
  DictionarySize dictionary = DictionarySize::k4096;
};

/// Packs `input` into one complete stream (header, codes, end code, zero
/// padding). Every stream it makes decodes with explode to `input`; an empty
/// input gives the end code and one zero byte (5 bytes), because the
/// library refuses a first read of 4 bytes or fewer. Copies stay within
/// what every known decoder has been seen to accept: at most 516 bytes long
/// and reaching back less than the dictionary size.
std::vector<std::uint8_t> implode(std::span<const std::uint8_t> input,
                                  ImplodeOptions options = {});

/// Read callback of the streaming packer: put up to `size` bytes into
/// `buffer`, return how many (0 = the end of the input; it is not called
/// again after that).
using ReadInput = std::size_t (*)(std::uint8_t* buffer, std::size_t size, void* context);
/// Write callback of the streaming packer: take `size` bytes of the packed
/// stream; false stops the packing.
using WritePacked = bool (*)(const std::uint8_t* data, std::size_t size, void* context);

/// Packs the input pulled through `read` until it gives 0, pushing the
/// packed stream through `write` as it goes: the same bytes the in-memory
/// implode writes for the whole input, however the reads cut it. Memory
/// stays under 2 MB whatever the size of the input; the output comes in a
/// piece per 64 KB of input (and one at the end). False when `write`
/// refused a piece (nothing more is written); a failed read is the
/// caller's to report (return 0 from `read` and remember it).
bool implode(ReadInput read, WritePacked write, void* context, ImplodeOptions options = {});

}  // namespace dcl
