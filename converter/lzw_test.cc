// Unit tests of the LZW codec and its far-memory layer.
#include "converter/lzw.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes `in` into an in-memory file through a work block of `block` bytes
// and returns the file's contents; `result` receives lzw_encode's result.
Bytes encode(const Bytes& in, int64_t* result = nullptr, uint32_t block = 12288) {
  int fd = memfd_create("lzw", 0);
  EXPECT_GE(fd, 0);
  Bytes work(block, 0xAA);  // not zeroed: the encoder must not rely on it
  Bytes copy = in;
  int64_t r = lzw_encode(fd, copy.data(), work.data(), block, static_cast<uint32_t>(in.size()));
  if (result) *result = r;
  off_t size = lseek(fd, 0, SEEK_END);
  Bytes out(static_cast<size_t>(size));
  EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  close(fd);
  return out;
}

// Decodes `in` into a block of `capacity` bytes; the result is the
// decoder's count (or error) and `out` the bytes written.
int64_t decode(const Bytes& in, Bytes* out, uint32_t capacity) {
  // Exact-size copies so that the sanitizers see any read or write past them.
  std::unique_ptr<unsigned char[]> src(new unsigned char[in.size() + 1]);
  std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<unsigned char[]> dst(new unsigned char[capacity + 1]);
  int64_t r = lzw_decode(src.get(), dst.get(), static_cast<uint32_t>(in.size()), capacity);
  if (out) out->assign(dst.get(), dst.get() + (r > 0 ? r : 0));
  return r;
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%02x ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Packs codes MSB-first at the given widths: builds streams by hand.
struct BitWriter {
  Bytes bytes;
  uint64_t bits = 0;
  void put(int code, int width) {
    for (int i = width - 1; i >= 0; i--) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((code >> i) & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
      bits++;
    }
  }
};

TEST(LzwEncoder, KnownStreams) {
  struct Case {
    Bytes in;
    const char* stream;
  } cases[] = {
      {{0x41}, "80 10 60 20"},
      {{0x41, 0x41, 0x41}, "80 10 60 50 10"},
      {{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}, "80 10 48 50 28 24 04"},
      {Bytes(7, 0x00), "80 00 20 50 30 04 04"},
  };
  for (const Case& c : cases) {
    int64_t r = 0;
    Bytes s = encode(c.in, &r);
    EXPECT_EQ(hex(s), c.stream);
    EXPECT_EQ(r, static_cast<int64_t>(s.size()));
  }
}

TEST(LzwDecoder, KnownStreams) {
  struct Case {
    Bytes stream;
    Bytes out;
  } cases[] = {
      {{0x80, 0x10, 0x60, 0x20}, {0x41}},
      {{0x80, 0x10, 0x60, 0x50, 0x10}, {0x41, 0x41, 0x41}},
      {{0x80, 0x40, 0x40}, {}},
      {{0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(decode(c.stream, &out, 100), static_cast<int64_t>(c.out.size()));
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
