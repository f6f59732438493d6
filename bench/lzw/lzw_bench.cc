// Encodes and decodes the same 8 KB strips with our LZW codec and with
// libtiff's, and prints the speed of each in MB/s of uncompressed bytes and
// ours as a ratio of libtiff's. Both decoders read the streams libtiff
// wrote. Every result is checked, so a fast wrong codec shows as a failure.
//
// Usage: lzw_bench [STRIPS] [ROUNDS]   (defaults 256 and 9; best round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "converter/lzw/lzw.h"
#include "tests/lzw/sample_data.h"
#include "tests/lzw/tiff_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr uint32_t kStrip = 8192;

void fail(const char* what) {
  std::fprintf(stderr, "lzw_bench: %s failed\n", what);
  std::exit(1);
}

double seconds_of(const std::function<void()>& run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void bench_kind(const char* name, const std::vector<Bytes>& strips, int rounds) {
  double mb = static_cast<double>(strips.size()) * kStrip / 1e6;
  uint32_t n = static_cast<uint32_t>(strips.size());
  Bytes work(lzw_encode_bound(kStrip));
  Bytes out(kStrip);

  // Both decoders read the streams libtiff writes; each result is checked
  // once before the timing.
  std::vector<Bytes> streams;
  for (const Bytes& s : strips) streams.push_back(tiff_peer::encode(s));
  tiff_peer::StripFile* reader = tiff_peer::strip_file_create(kStrip, n);
  if (!tiff_peer::strip_file_load_raw(reader, streams)) fail("libtiff's file");
  for (uint32_t i = 0; i < n; i++) {
    Bytes& st = streams[i];
    if (lzw_decode(st.data(), out.data(), static_cast<uint32_t>(st.size()), kStrip) != kStrip ||
        std::memcmp(out.data(), strips[i].data(), kStrip) != 0)
      fail("our decoder");
    if (!tiff_peer::strip_file_read(reader, i, out.data()) ||
        std::memcmp(out.data(), strips[i].data(), kStrip) != 0)
      fail("libtiff's decoder");
  }

  // The stream left in memory, as the converter has it.
  auto ours_encode = [&] {
    for (const Bytes& s : strips) {
      if (lzw_encode_block(const_cast<unsigned char*>(s.data()), work.data(),
                           static_cast<uint32_t>(work.size()), kStrip) <= 0)
        fail("our encoder");
    }
  };
  // As the converter's pipeline hands them over: 16 strips at a time, to
  // the encoder that takes several at once where that pays.
  std::vector<Bytes> batch_out(16, Bytes(lzw_encode_bound(kStrip)));
  auto ours_encode_batch = [&] {
    LzwPiece pieces[16];
    for (uint32_t first = 0; first < n; first += 16) {
      uint32_t m = std::min<uint32_t>(16, n - first);
      for (uint32_t i = 0; i < m; i++)
        pieces[i] = {const_cast<unsigned char*>(strips[first + i].data()), kStrip, batch_out[i].data(),
                     static_cast<uint32_t>(batch_out[i].size()), 0};
      lzw_encode_blocks(pieces, m);
      for (uint32_t i = 0; i < m; i++)
        if (pieces[i].result <= 0) fail("our encoder, a batch at a time");
    }
  };
  auto tiff_encode = [&] {
    tiff_peer::StripFile* f = tiff_peer::strip_file_create(kStrip, n);
    for (uint32_t i = 0; i < n; i++)
      if (!tiff_peer::strip_file_write(f, i, strips[i].data())) fail("libtiff's encoder");
    tiff_peer::strip_file_close(f);
  };
  auto ours_decode = [&] {
    for (Bytes& st : streams)
      lzw_decode(st.data(), out.data(), static_cast<uint32_t>(st.size()), kStrip);
  };
  auto tiff_decode = [&] {
    for (uint32_t i = 0; i < n; i++) tiff_peer::strip_file_read(reader, i, out.data());
  };

  // The five take turns within each round, so that a change in the
  // machine's load touches them alike; the best round of each counts.
  double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
  const std::function<void()> runs[5] = {ours_encode, tiff_encode, ours_decode, tiff_decode,
                                         ours_encode_batch};
  for (int r = 0; r < rounds; r++)
    for (int k = 0; k < 5; k++) best[k] = std::min(best[k], seconds_of(runs[k]));
  tiff_peer::strip_file_close(reader);

  std::printf("%-9s encode  ours %7.1f MB/s  libtiff %7.1f MB/s  ratio %.2f\n", name,
              mb / best[0], mb / best[1], best[1] / best[0]);
  std::printf("%-9s batch   ours %7.1f MB/s  libtiff %7.1f MB/s  ratio %.2f  (encode, 16 at a time)\n",
              name, mb / best[4], mb / best[1], best[1] / best[4]);
  std::printf("%-9s decode  ours %7.1f MB/s  libtiff %7.1f MB/s  ratio %.2f\n", name,
              mb / best[2], mb / best[3], best[3] / best[2]);
}

}  // namespace

int main(int argc, char** argv) {
  int strips = argc > 1 ? std::atoi(argv[1]) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  std::printf("%d strips of %u bytes, best of %d rounds\n", strips, kStrip, rounds);
  for (const sample_data::Kind& k : sample_data::kKinds) {
    // The three the benchmark compares on; runs and text add nothing new.
    if (std::strcmp(k.name, "runs") == 0 || std::strcmp(k.name, "text") == 0) continue;
    std::vector<Bytes> data;
    // One long image cut into strips, so that neighbouring strips look alike.
    Bytes all = k.make(static_cast<size_t>(strips) * kStrip, 7);
    for (int i = 0; i < strips; i++)
      data.emplace_back(all.begin() + static_cast<long>(i) * kStrip,
                        all.begin() + static_cast<long>(i + 1) * kStrip);
    bench_kind(k.name, data, rounds);
  }
  return 0;
}
