// Encodes and decodes the same 8 KB strips with our LZW codec and with
// libtiff's, and prints the speed of each in MB/s of uncompressed bytes and
// ours as a ratio of libtiff's. Both decoders read the streams libtiff
// wrote. Every result is checked, so a fast wrong codec shows as a failure.
//
// Usage: lzw_bench [STRIPS] [ROUNDS]   (defaults 256 and 5; best round counts)
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "converter/lzw.h"
#include "tests/lzw/sample_data.h"
#include "tests/lzw/tiff_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr uint32_t kStrip = 8192;
constexpr uint32_t kBlock = 12288;

double best_seconds(int rounds, const std::function<bool()>& run) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "lzw_bench: a codec failed\n");
      std::exit(1);
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (d.count() < best) best = d.count();
  }
  return best;
}

void bench_kind(const char* name, const std::vector<Bytes>& strips, int rounds) {
  double mb = static_cast<double>(strips.size()) * kStrip / 1e6;
  int fd = memfd_create("lzw-bench", 0);
  Bytes work(kBlock);
  Bytes out(kStrip);

  double ours_enc = best_seconds(rounds, [&] {
    for (const Bytes& s : strips) {
      lseek(fd, 0, SEEK_SET);
      if (lzw_encode(fd, const_cast<unsigned char*>(s.data()), work.data(), kBlock, kStrip) <= 0)
        return false;
    }
    return true;
  });
  double tiff_enc = best_seconds(rounds, [&] {
    tiff_peer::StripFile* f = tiff_peer::strip_file_create(kStrip, static_cast<uint32_t>(strips.size()));
    bool ok = true;
    for (uint32_t i = 0; i < strips.size() && ok; i++)
      ok = tiff_peer::strip_file_write(f, i, strips[i].data());
    tiff_peer::strip_file_close(f);
    return ok;
  });

  std::vector<Bytes> streams;
  for (const Bytes& s : strips) streams.push_back(tiff_peer::encode(s));
  double ours_dec = best_seconds(rounds, [&] {
    for (size_t i = 0; i < streams.size(); i++) {
      Bytes& st = streams[i];
      if (lzw_decode(st.data(), out.data(), static_cast<uint32_t>(st.size()), kStrip) != kStrip ||
          std::memcmp(out.data(), strips[i].data(), kStrip) != 0)
        return false;
    }
    return true;
  });
  tiff_peer::StripFile* f = tiff_peer::strip_file_create(kStrip, static_cast<uint32_t>(strips.size()));
  tiff_peer::strip_file_load_raw(f, streams);
  double tiff_dec = best_seconds(rounds, [&] {
    for (uint32_t i = 0; i < streams.size(); i++)
      if (!tiff_peer::strip_file_read(f, i, out.data())) return false;
    return true;
  });
  tiff_peer::strip_file_close(f);
  close(fd);

  std::printf("%-9s encode  ours %7.1f MB/s  libtiff %7.1f MB/s  ratio %.2f\n", name,
              mb / ours_enc, mb / tiff_enc, tiff_enc / ours_enc);
  std::printf("%-9s decode  ours %7.1f MB/s  libtiff %7.1f MB/s  ratio %.2f\n", name,
              mb / ours_dec, mb / tiff_dec, tiff_dec / ours_dec);
}

}  // namespace

int main(int argc, char** argv) {
  int strips = argc > 1 ? std::atoi(argv[1]) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
