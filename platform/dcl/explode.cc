// explode: the decoder of the packed format.
//
// Format notes.  Byte 0 says how literals are stored (0 = 8 raw bits, 1 = a
// fixed code), byte 1 is the number of low distance bits k of long copies
// (4, 5 or 6: dictionary 1024, 2048 or 4096).  From byte 2 on, bits are taken
// from bit 0 of each byte upwards; raw fields come low bit first.  Each token
// starts with a flag bit: 0 = literal; 1 = copy: a length class code and its
// extra bits give the length, 519 being the end code; otherwise a distance
// code gives the high part of distance - 1 and 2 low bits (length 2) or k
// low bits (longer copies) follow.  The codes are fixed (codes.h), so every
// bit pattern decodes: the only corruption is running out of input before
// the end code, or a copy reaching before the start of the output.
//
// The decoder pulls input in reads of 2048 bytes and delivers output in
// blocks of 4096, keeping the previous 4096 bytes as the window.  Its buffers
// live in the caller's work buffer: it allocates nothing and keeps nothing
// between calls.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "platform/dcl/codes.h"
#include "platform/dcl/dcl.h"

namespace dcl {
namespace {

constexpr unsigned kReadSize = 2048;
constexpr unsigned kBlockSize = 4096;
constexpr unsigned kHistory = 4096;   // the largest reach of a copy
constexpr unsigned kMaxCopy = 518;    // 264 + 255 - 1: the end code is 519
constexpr unsigned kCopySlack = 8;    // copies move 8 bytes a step

constexpr auto kLengthTable =
    codes::decode_table<codes::kMaxLengthBits>(codes::kLengthBits, codes::kLengthCode);
constexpr auto kDistanceTable =
    codes::decode_table<codes::kMaxDistanceBits>(codes::kDistanceBits, codes::kDistanceCode);
constexpr auto kLiteralTable =
    codes::decode_table<codes::kMaxLiteralBits>(codes::kLiteralBits, codes::kLiteralCode);

struct Io {
  ReadPackedWith read;
  WriteUnpackedWith write;
  void* context;
};

// The decoder's buffers and input position, placed in the work buffer; the
// bit buffer and output position live in run()'s locals while it decodes.
//  1. Bits [0, bit_count) of the bit buffer are the next bits of the
//     stream; bits above them are zero or the same bits that in[in_pos]
//     will add.
//  2. in[in_pos, in_end) are input bytes not yet in the bit buffer.
//  3. out[kHistory, out_pos) is output not yet written; out[out_start,
//     kHistory) is earlier output a copy may reach (empty until the first
//     block has been written).
struct State {
  unsigned in_pos, in_end;
  bool in_done;
  bool ascii;
  unsigned dict_bits;
  unsigned out_pos;
  unsigned char in[kReadSize];
  unsigned char out[kHistory + kBlockSize + kMaxCopy + kCopySlack];
};
static_assert(sizeof(State) + alignof(State) <= kExplodeWorkSize,
              "the state must fit the library's work buffer");

// Asks for the next 2048 bytes; false at the end of the input.
bool read_input(State& s, const Io& io) {
  unsigned size = kReadSize;
  unsigned got = io.read(reinterpret_cast<char*>(s.in), &size, io.context);
  if (got > kReadSize) got = kReadSize;  // a callback may not overfill
  s.in_pos = 0;
  s.in_end = got;
  if (got == 0) s.in_done = true;
  return got != 0;
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  }
  return v;
}

// Tops `bits` up to at least 57 bits, or as many as the input still has.
// The bit buffer is kept in the caller's locals: the output bytes written
// between refills could otherwise alias it and force it through memory.
inline void refill(State& s, const Io& io, std::uint64_t& bits, int& bit_count) {
  while (bit_count <= 56) {
    if (s.in_pos == s.in_end && (s.in_done || !read_input(s, io))) return;
    if (s.in_end - s.in_pos >= 8) {
      std::uint64_t v = load_le64(s.in + s.in_pos);
      bits |= v << bit_count;
      unsigned n = (63 - bit_count) >> 3;
      s.in_pos += n;
      bit_count += 8 * n;
      return;
    }
    bits |= std::uint64_t{s.in[s.in_pos++]} << bit_count;
    bit_count += 8;
  }
}

void write_output(const Io& io, unsigned char* data, unsigned size) {
  io.write(reinterpret_cast<char*>(data), &size, io.context);
}

// Hands over the pending output that has not been written yet.
void write_rest(State& s, const Io& io) {
  if (s.out_pos > kHistory) write_output(io, s.out + kHistory, s.out_pos - kHistory);
}

// Copies `length` bytes from `distance` back; byte by byte in effect,
// because a copy may overlap the bytes it makes.
inline void copy_match(unsigned char* dst, unsigned distance, unsigned length) {
  const unsigned char* src = dst - distance;
  if (distance >= 8) {
    for (unsigned i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
  } else if (distance == 1) {
    std::memset(dst, src[0], length);
  } else {
    for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
  }
}

unsigned run(State& s, const Io& io) {
  s.in_done = false;
  s.out_pos = kHistory;

  // The library's checks, in its order: the size of the first read, then
  // the dictionary byte, then the literal byte.
  read_input(s, io);
  if (s.in_end <= 4) return kExplodeShortInput;
  if (s.in[1] < 4 || s.in[1] > 6) return kExplodeBadDictionary;
  if (s.in[0] > 1) return kExplodeBadLiteral;
  s.ascii = s.in[0] == 1;
  s.dict_bits = s.in[1];
  s.in_pos = 2;

  std::uint64_t bits = 0;
  int bit_count = 0;
  unsigned char* const out = s.out;
  unsigned out_pos = kHistory;
  unsigned out_start = kHistory;
  const unsigned dict_bits = s.dict_bits;
  const bool ascii = s.ascii;
  for (;;) {
    if (bit_count < 32) refill(s, io, bits, bit_count);
    // A token takes at most 30 bits.  Near the end of the input fewer may
    // be there: the token is decoded from zero bits and dropped unless it
    // fits in what was really read.
    std::uint64_t b = bits;
    unsigned used;
    if ((b & 1) == 0) {
      unsigned literal;
      if (!ascii) {
        literal = (b >> 1) & 0xff;
        used = 9;
      } else {
        unsigned e = kLiteralTable[(b >> 1) & 0x1fff];
        literal = e & 0xff;
        used = 1 + (e >> 8);
      }
      if (static_cast<int>(used) > bit_count) break;
      bits >>= used;
      bit_count -= used;
      out[out_pos++] = static_cast<unsigned char>(literal);
    } else {
      b >>= 1;
      unsigned e = kLengthTable[b & 0x7f];
      unsigned cls = e & 0xff;
      b >>= e >> 8;
      unsigned extra = codes::kLengthExtra[cls];
      unsigned length = codes::kLengthBase[cls] + (b & ((1u << extra) - 1));
      b >>= extra;
      used = 1 + (e >> 8) + extra;
      if (length == codes::kEndLength) {
        if (static_cast<int>(used) > bit_count) break;
        s.out_pos = out_pos;
        write_rest(s, io);
        return kExplodeOk;
      }
      e = kDistanceTable[b & 0xff];
      b >>= e >> 8;
      unsigned k = length == 2 ? 2 : dict_bits;
      unsigned distance = (((e & 0xff) << k) | (b & ((1u << k) - 1))) + 1;
      used += (e >> 8) + k;
      if (static_cast<int>(used) > bit_count) break;
      bits >>= used;
      bit_count -= used;
      // A copy from before the first byte has no meaning: corrupt data,
      // never bytes of an earlier file left in the window.
      if (distance > out_pos - out_start) break;
      copy_match(out + out_pos, distance, length);
      out_pos += length;
    }
    if (out_pos >= kHistory + kBlockSize) {
      write_output(io, out + kHistory, kBlockSize);
      std::memmove(out, out + kBlockSize, out_pos - kBlockSize);
      out_pos -= kBlockSize;
      out_start = 0;
    }
  }
  s.out_pos = out_pos;
  // Out of input before the end code, or a copy from before the start.
  write_rest(s, io);
  return kExplodeCorrupt;
}

State* state_in(char* work_buffer) {
  void* p = work_buffer;
  std::size_t space = kExplodeWorkSize;
  p = std::align(alignof(State), sizeof(State), p, space);
  return new (p) State;
}

struct PlainCallbacks {
  ReadPacked read;
  WriteUnpacked write;
};

unsigned plain_read(char* buffer, unsigned* size, void* context) {
  return static_cast<PlainCallbacks*>(context)->read(buffer, size);
}
unsigned plain_write(char* buffer, unsigned* size, void* context) {
  return static_cast<PlainCallbacks*>(context)->write(buffer, size);
}

struct MemoryIo {
  std::span<const std::uint8_t> packed;
  std::size_t pos;
  unsigned chunk;
  std::vector<std::uint8_t>* unpacked;
};

unsigned memory_read(char* buffer, unsigned* size, void* context) {
  auto& m = *static_cast<MemoryIo*>(context);
  std::size_t n = std::min<std::size_t>({*size, m.chunk, m.packed.size() - m.pos});
  if (n) std::memcpy(buffer, m.packed.data() + m.pos, n);
  m.pos += n;
  return static_cast<unsigned>(n);
}
unsigned memory_write(char* buffer, unsigned* size, void* context) {
  auto& m = *static_cast<MemoryIo*>(context);
  m.unpacked->insert(m.unpacked->end(), buffer, buffer + *size);
  return *size;
}

}  // namespace

unsigned explode(ReadPackedWith read, WriteUnpackedWith write,
                 char* work_buffer, void* context) {
  return run(*state_in(work_buffer), Io{read, write, context});
}

unsigned explode(ReadPacked read, WriteUnpacked write, char* work_buffer) {
  PlainCallbacks callbacks{read, write};
  return explode(plain_read, plain_write, work_buffer, &callbacks);
}

unsigned explode_memory(std::span<const std::uint8_t> packed,
                        std::vector<std::uint8_t>& unpacked, unsigned chunk) {
  alignas(16) char work[kExplodeWorkSize];
  MemoryIo io{packed, 0, chunk ? chunk : 1, &unpacked};
  return explode(memory_read, memory_write, work, &io);
}

}  // namespace dcl
