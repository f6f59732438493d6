// A small, slow stand-in for the LZW codec and its block layer, with the
// same contract (converter/lzw.h, converter/rw_emm.h). Tests of the driver
// link it while the real codec is not in the build; the program never does.
//
// TIFF LZW: codes are written most significant bit first, 9 bits wide at
// first; 256 clears the table, 257 ends the stream, new strings start at
// 258. The width grows one code early (the decoder widens when its next free
// code reaches 2^n - 1); the encoder clears before the table passes 4093.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "converter/lzw.h"
#include "converter/rw_emm.h"

namespace {
int64_t g_budget = -1;
}

FarPtr FarAllocMem(uint32_t size) {
  if (size == 0) return nullptr;
  int64_t paragraphs = (int64_t{size} + 15) / 16;
  if (g_budget >= 0 && paragraphs > g_budget) return nullptr;
  if (g_budget >= 0) g_budget -= paragraphs;
  return static_cast<FarPtr>(std::malloc(size));
}

int FarFreeMem(FarPtr block) {
  if (!block) return -1;
  std::free(block);
  return 0;
}

void GetFarPtr(FarPtr* target, FarPtr base, uint32_t offset) { *target = base + offset; }
void far_mem_set_budget(int64_t paragraphs) { g_budget = paragraphs; }
int64_t far_mem_paragraphs_free() { return g_budget; }

int64_t EmmRead(int handle, uint32_t count, FarPtr buffer) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, buffer + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

int64_t EmmWrite(int handle, uint32_t count, FarPtr buffer) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, buffer + done, count - done);
    if (put <= 0) return done;
    done += static_cast<uint32_t>(put);
  }
  return done;
}

void FMemSet(FarPtr dst, unsigned char value, uint32_t count) { std::memset(dst, value, count); }

int64_t lzw_encode(int handle, FarPtr input, FarPtr, uint32_t, uint32_t length) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits_in = 0;
  int nbits = 9;
  auto put = [&](uint32_t code) {
    acc = (acc << nbits) | code;
    bits_in += nbits;
    while (bits_in >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits_in - 8)));
      bits_in -= 8;
    }
  };
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t next = 258;
  put(256);
  uint32_t w = input[0];
  for (uint32_t i = 1; i < length; ++i) {
    uint32_t key = (w << 8) | input[i];
    auto it = dict.find(key);
    if (it != dict.end()) {
      w = it->second;
      continue;
    }
    put(w);
    dict[key] = next++;
    if (next == 4094) {
      put(256);
      nbits = 9;
      next = 258;
      dict.clear();
    } else if (next > (1u << nbits) - 1) {
      ++nbits;
    }
    w = input[i];
  }
  put(w);
  ++next;
  if (next == 4094) {
    put(256);
    nbits = 9;
  } else if (next > (1u << nbits) - 1) {
    ++nbits;
  }
  put(257);
  if (bits_in > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits_in)));
  if (EmmWrite(handle, static_cast<uint32_t>(out.size()), out.data()) != static_cast<int64_t>(out.size()))
    return kLzwWriteFailed;
  return static_cast<int64_t>(out.size());
}

int64_t lzw_decode(FarPtr input, FarPtr output, uint32_t length, uint32_t capacity) {
  std::vector<uint32_t> prefix(4096), len(4096);
  std::vector<uint8_t> last(4096), first(4096);
  for (uint32_t c = 0; c < 256; ++c) { prefix[c] = 0; len[c] = 1; last[c] = first[c] = static_cast<uint8_t>(c); }
  uint64_t bitpos = 0, total = uint64_t{length} * 8;
  int nbits = 9;
  uint32_t next = 258, old = 4096;
  uint32_t done = 0;
  auto emit = [&](uint32_t code) {
    uint32_t n = len[code];
    uint32_t at = done + n;
    for (uint32_t c = code;; c = prefix[c]) {
      --at;
      if (at < capacity) output[at] = last[c];
      if (len[c] == 1) break;
    }
    done = std::min(capacity, done + n);
  };
  while (done < capacity) {
    if (bitpos + nbits > total) return kLzwDamaged;
    uint32_t code = 0;
    for (int b = 0; b < nbits; ++b, ++bitpos)
      code = (code << 1) | ((input[bitpos / 8] >> (7 - bitpos % 8)) & 1);
    if (code == 257) break;
    if (code == 256) { nbits = 9; next = 258; old = 4096; continue; }
    if (code > next || (code == next && old == 4096) || next >= 4096) return kLzwDamaged;
    if (old != 4096) {
      prefix[next] = old;
      len[next] = len[old] + 1;
      first[next] = first[old];
      last[next] = code == next ? first[old] : first[code];
    }
    emit(code);
    if (old != 4096) {
      ++next;
      if (next >= (1u << nbits) - 1 && nbits < 12) ++nbits;
    }
    old = code;
  }
  return done;
}
