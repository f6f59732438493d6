// Runs the whole conversion on an in-memory file: the first byte picks the
// mode, the rest is the input. Seeds (seeds/, each with the mode byte in
// front): made with tiffcp, pages of mixed compressions, tiles in both
// plane layouts, BigTIFF strips and tiles, FillOrder 2, strips of one row
// and with a predictor; SubIFDs pyramids made with vips and tifffile (its
// levels both SubIFDs values and a chain); made by hand, BigTIFF entries
// of 2^61 and 2^63 values and a volume. qeflzw_fuzz.dict holds the tokens
// that lead there. Any result is fine; a crash, a leak, an overflow or an
// output that claims success and is no TIFF is not. The conversion runs on
// one thread and again on three: both must end alike and leave the same
// bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/qeflzw.h"

namespace {

struct Run {
  ConvertResult result;
  std::vector<uint8_t> out;
};

Run convert(const uint8_t* data, size_t size, const char* threads) {
  const char mode[2] = {static_cast<char>('0' + data[0] % 3), 0};
  setenv("QEFLZW_THREADS", threads, 1);
  int fin = memfd_create("in", 0), fout = memfd_create("out", 0);
  if (fin < 0 || fout < 0) abort();
  if (size > 1 && write(fin, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  Run r{qeflzw_convert(fin, fout, qeflzw_mode(mode)), {}};
  r.out.resize(static_cast<size_t>(lseek(fout, 0, SEEK_END)));
  if (pread(fout, r.out.data(), r.out.size(), 0) != static_cast<ssize_t>(r.out.size())) abort();
  close(fin);
  close(fout);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Run one = convert(data, size, "1");
  if (one.result == ConvertResult::kDone) {
    // A finished output starts with the input's byte order and its first
    // directory straight after the header: at 8, or at 16 in BigTIFF.
    const std::vector<uint8_t>& head = one.out;
    if (head.size() < 16 || head[0] != data[1]) abort();
    bool big = head[0] == 'M';
    auto at = [&](int i) { return big ? head[i + 1] : head[i]; };  // the low byte of a 16-bit number
    bool classic = at(2) == 42 && (big ? head[7] : head[4]) == 8;
    bool bigtiff = at(2) == 43 && at(4) == 8 && (big ? head[15] : head[8]) == 16;
    if (!classic && !bigtiff) abort();
  }
  Run several = convert(data, size, "3");
  if (several.result != one.result || several.out != one.out) abort();
  return 0;
}
