// Numbers in file form and the table of field types.
#include "converter/tiff/tiff_dir.h"

#include <utility>

// Turns integers into file bytes and back by shifting, so the result does not depend on the host's
// byte order or on alignment. ByteOrder's methods build on two little helpers and reverse the
// bytes for Motorola files.
uint32_t CharToInt(unsigned b3, unsigned b2, unsigned b1, unsigned b0) {
  return (uint32_t{b3 & 0xFFu} << 24) | (uint32_t{b2 & 0xFFu} << 16) |
         (uint32_t{b1 & 0xFFu} << 8) | uint32_t{b0 & 0xFFu};
}

void IntToChar(uint8_t* dst, uint32_t number, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(number >> (8 * i));
}

uint16_t ByteOrder::get16(const uint8_t* p) const {
  return static_cast<uint16_t>(big ? CharToInt(0, 0, p[0], p[1]) : CharToInt(0, 0, p[1], p[0]));
}

uint32_t ByteOrder::get32(const uint8_t* p) const {
  return big ? CharToInt(p[0], p[1], p[2], p[3]) : CharToInt(p[3], p[2], p[1], p[0]);
}

void ByteOrder::put16(uint8_t* p, uint16_t v) const {
  IntToChar(p, v, 2);
  if (big) std::swap(p[0], p[1]);
}

void ByteOrder::put32(uint8_t* p, uint32_t v) const {
  IntToChar(p, v, 4);
  if (big) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

uint64_t ByteOrder::get64(const uint8_t* p) const {
  uint64_t a = get32(p), b = get32(p + 4);
  return big ? (a << 32) | b : (b << 32) | a;
}

void ByteOrder::put64(uint8_t* p, uint64_t v) const {
  // The low half goes last in a big-endian file: the value 1 puts its only nonzero byte at p[7],
  // against p[0] in a little-endian one.
  put32(p + (big ? 4 : 0), static_cast<uint32_t>(v));
  put32(p + (big ? 0 : 4), static_cast<uint32_t>(v >> 32));
}

uint32_t tiff_type_size(uint16_t type) {
  // BYTE ASCII SHORT LONG RATIONAL SBYTE UNDEFINED SSHORT SLONG SRATIONAL
  // FLOAT DOUBLE IFD, then (BigTIFF's) 14-15 unused, LONG8 SLONG8 IFD8.
  static constexpr uint8_t kSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                         8, 4, 8, 4, 0, 0, 8, 8, 8};
  // A size of 0 marks an undefined type, which covers 0, 14, 15 and all from 19 up; the reader
  // drops such entries.
  return type < 19 ? kSizes[type] : 0;
}
