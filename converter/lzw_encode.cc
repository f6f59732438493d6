// LZW encoder: one piece of bytes in, one TIFF LZW code stream out.
//
// Format notes. Codes are 9 to 12 bits wide and packed most significant bit
// first, each following the previous one across byte boundaries; the rest
// of the last byte is zero bits. 0-255 are the single bytes, 256 clears the
// table, 257 ends the stream, 258 up to 4,094 are the strings the table
// defines in order. The stream opens with a clear code and closes with the
// end code. A code's width follows the next free code when it is written:
// 9 bits below 512, 10 below 1,024, 11 below 2,048, else 12. Right after
// code 4,094 is defined a clear code follows (12 bits wide) and the table
// starts over. The last data code defines nothing, so the end code has the
// width of the last data code; a decoder that has just widened reads it one
// bit narrower (see the decoder's look-ahead).
//
// The dictionary: every string of two or more bytes lives whole in the
// string pools and hangs in the binary tree of its bucket (first and last
// byte for lengths 2-4, the length for longer ones). The string being
// matched always stands contiguous in the input, so it is looked up there
// and copied into a pool only when it is added.
#include <cstring>

#include "converter/lzw.h"
#include "converter/rw_emm.h"

namespace {

constexpr int kLastEncoderCode = 4094;  // the table is full once this is defined
constexpr int kBuckets = 4096;

int bucket_of(const unsigned char* str, uint32_t len) {
  if (len <= 4) return (str[0] * 256 + str[len - 1]) % 3797;
  return static_cast<int>(len % 293) + 3797;
}

// String order: bytes as unsigned over the shorter length, then the shorter
// string is the smaller.
int compare_strings(const unsigned char* a, uint32_t alen,
                    const unsigned char* b, uint32_t blen) {
  int r = FMemCmp(a, b, alen < blen ? alen : blen);
  if (r != 0) return r;
  return (alen > blen) - (alen < blen);
}

// Writes the first `n` bytes of the output block to the file.
void write_out(LzwState& st, uint32_t n) {
  if (n == 0) return;
  if (!st.write_failed && EmmWrite(st.handle, n, st.out) != static_cast<int64_t>(n))
    st.write_failed = true;
  st.flushed += n;
}

// Writes the finished bytes and moves the byte still being filled to the
// front of the block.
void flush_output(LzwState& st) {
  write_out(st, st.CurByte);
  st.out[0] = st.out[st.CurByte];
  st.CurByte = 0;
}

void free_blocks(LzwState& st) {
  MaxFree2(st.pools);
  FarFreeMem(reinterpret_cast<FarPtr>(st.roots));
  FarFreeMem(reinterpret_cast<FarPtr>(st.tree_table));
  st.roots = nullptr;
  st.tree_table = nullptr;
}

}  // namespace

void c_clr_tbl(LzwState& st) {
  for (int i = 0; i < kTableSize; i++) {
    st.tree_table[i].smaller = 0;
    st.tree_table[i].greater = 0;
  }
  std::memset(st.roots, 0, kBuckets * sizeof(uint16_t));
  pool_reset(st.pools);
  st.EntryCnt = kFirstCode;
  st.BitsPerCode = 9;
}

void write_code(LzwState& st, int code) {
  // A code touches at most three bytes from CurByte on.
  if (st.CurByte + 3 > st.out_size) flush_output(st);
  int w = st.BitsPerCode;
  int f = st.ValidBits;
  unsigned char* p = st.out + st.CurByte;
  // The top f bits fill the free low bits of the current byte.
  p[0] = static_cast<unsigned char>(p[0] | ((code >> (w - f)) & ((1 << f) - 1)));
  int r = w - f;  // 1 to 12 bits remain
  if (r > 8) {
    r -= 8;
    *++p = static_cast<unsigned char>(code >> r);
    st.CurByte++;
  }
  *++p = static_cast<unsigned char>((code << (8 - r)) & 0xFF);
  st.CurByte++;
  st.ValidBits = 8 - r;
}

int in_tree_tbl(LzwState& st, const unsigned char* str, uint32_t len,
                int* found, int* parent) {
  if (len == 1) {
    *found = str[0];
    return 0;
  }
  int code = st.roots[bucket_of(str, len)];
  if (code == 0) {
    *parent = 0;
    return 1;
  }
  for (;;) {
    const LzwEntry& e = st.tree_table[code];
    int r = compare_strings(str, len, e.str, e.len);
    if (r == 0) {
      *found = code;
      return 0;
    }
    int child = r < 0 ? e.smaller : e.greater;
    if (child == 0) {
      *parent = code;
      return r;
    }
    code = child;
  }
}

bool add_tbl_entry(LzwState& st, const unsigned char* str, uint32_t len,
                   int parent, int side) {
  FarPtr copy = pool_place(st.pools, len);
  if (copy == nullptr) return false;
  FMemCpy(copy, str, len);
  int code = st.EntryCnt;
  st.tree_table[code] = LzwEntry{copy, len, 0, 0};
  if (parent == 0) st.roots[bucket_of(str, len)] = static_cast<uint16_t>(code);
  else if (side < 0) st.tree_table[parent].smaller = static_cast<uint16_t>(code);
  else st.tree_table[parent].greater = static_cast<uint16_t>(code);
  st.EntryCnt++;
  return true;
}

int64_t lzw_encode(int handle, FarPtr input, FarPtr output,
                   uint32_t output_size, uint32_t length) {
  if (output == nullptr || output_size < 16) return kLzwWriteFailed;
  LzwState st;
  st.tree_table = reinterpret_cast<LzwEntry*>(FarAllocMem(kTableSize * sizeof(LzwEntry)));
  st.roots = reinterpret_cast<uint16_t*>(FarAllocMem(kBuckets * sizeof(uint16_t)));
  if (st.tree_table == nullptr || st.roots == nullptr || !MaxAlloc2(st.pools)) {
    free_blocks(st);
    return kLzwNoMemory;
  }
  st.out = output;
  st.out_size = output_size;
  st.handle = handle;
  st.CurByte = 0;
  st.ValidBits = 8;
  output[0] = 0;  // the only byte that is merged into before it is stored

  c_clr_tbl(st);
  write_code(st, kClearCode);
  if (length > 0) {
    // The current string is input[start, start + temp_cnt).
    uint32_t start = 0;
    uint32_t temp_cnt = 1;
    int current = input[0];
    for (uint32_t BytesCnt = 1; BytesCnt < length; BytesCnt++) {
      temp_cnt++;
      int found = 0, parent = 0;
      int r = in_tree_tbl(st, input + start, temp_cnt, &found, &parent);
      if (r == 0) {
        current = found;
        continue;
      }
      write_code(st, current);
      if (!add_tbl_entry(st, input + start, temp_cnt, parent, r)) {
        free_blocks(st);
        return kLzwNoMemory;
      }
      if (st.EntryCnt > kLastEncoderCode) {
        // Table full: the clear code still goes out at 12 bits.
        write_code(st, kClearCode);
        c_clr_tbl(st);
      }
      adjust_BPC(st, 1);
      start = BytesCnt;
      temp_cnt = 1;
      current = input[BytesCnt];
    }
    write_code(st, current);
  }
  write_code(st, kEndCode);
  free_blocks(st);

  // CurByte holds the last code's last bit; the block up to it goes out.
  write_out(st, st.CurByte + 1);
  if (st.write_failed) return kLzwWriteFailed;
  return static_cast<int64_t>(st.flushed);
}
