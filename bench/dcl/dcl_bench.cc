// dcl_bench FILE...: for each file, the speed of our decoder against
// StormLib's and dynamite's on the same streams (made by StormLib's
// implode), and our encoder's packed size and speed against StormLib's
// implode, packing the whole input at once and as a stream (svpack's way).
// All work in memory, through the same kind of callbacks; each figure is
// the best of several runs.
extern "C" {
#include <libdynamite.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"

// pklib, inside libstorm: exported with C linkage, not declared in its headers.
extern "C" {
unsigned int implode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf,
                     void* param, unsigned int* type, unsigned int* dsize);
unsigned int explode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf,
                     void* param);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kStormWork = 0x20000;  // more than either of its work structures

struct Io {
  const Bytes* in;
  std::size_t pos = 0;
  Bytes* out;
  std::size_t out_pos = 0;
};

unsigned read_cb(char* buf, unsigned* size, void* p) {
  auto& io = *static_cast<Io*>(p);
  std::size_t n = std::min<std::size_t>(*size, io.in->size() - io.pos);
  std::memcpy(buf, io.in->data() + io.pos, n);
  io.pos += n;
  return static_cast<unsigned>(n);
}
void put(Io& io, const char* buf, std::size_t n) {
  if (io.out_pos + n > io.out->size()) io.out->resize((io.out_pos + n) * 2);
  std::memcpy(io.out->data() + io.out_pos, buf, n);
  io.out_pos += n;
}
unsigned write_cb(char* buf, unsigned* size, void* p) {
  put(*static_cast<Io*>(p), buf, *size);
  return *size;
}
void storm_write_cb(char* buf, unsigned* size, void* p) { put(*static_cast<Io*>(p), buf, *size); }
std::size_t dyn_read(void* buf, std::size_t size, void* p) {
  unsigned s = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return read_cb(static_cast<char*>(buf), &s, p);
}
std::size_t dyn_write(void* buf, std::size_t size, void* p) {
  put(*static_cast<Io*>(p), static_cast<const char*>(buf), size);
  return size;
}

// Best time in seconds of `runs` calls.
double best_of(int runs, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int runs_for(std::size_t size) { return size > (4u << 20) ? 5 : size > (256u << 10) ? 15 : 50; }

// Our encoder fed in pieces of 64 KB, as svpack feeds it from a file.
std::size_t stream_read(std::uint8_t* buf, std::size_t size, void* p) {
  auto& io = *static_cast<Io*>(p);
  std::size_t n = std::min({size, std::size_t{1} << 16, io.in->size() - io.pos});
  std::memcpy(buf, io.in->data() + io.pos, n);
  io.pos += n;
  return n;
}
bool stream_write(const std::uint8_t* buf, std::size_t size, void* p) {
  put(*static_cast<Io*>(p), reinterpret_cast<const char*>(buf), size);
  return true;
}

Bytes streamed_implode(const Bytes& data, dcl::ImplodeOptions options) {
  Bytes out;
  Io io{&data, 0, &out};
  dcl::implode(stream_read, stream_write, &io, options);
  out.resize(io.out_pos);
  return out;
}

Bytes storm_implode(const Bytes& data, unsigned type, unsigned dsize) {
  std::vector<char> work(kStormWork);
  Bytes out;
  Io io{&data, 0, &out};
  ::implode(read_cb, storm_write_cb, work.data(), &io, &type, &dsize);
  out.resize(io.out_pos);
  return out;
}

// Decodes `packed` with one of the decoders into `out`; the bytes it gave,
// or nothing when it reported an error.
enum class Decoder { kOurs, kStorm, kDynamite };

std::optional<std::size_t> decode(Decoder which, const Bytes& packed, Bytes& out, char* work) {
  Io io{&packed, 0, &out};
  switch (which) {
    case Decoder::kOurs:
      if (dcl::explode(read_cb, write_cb, work, &io) != 0) return std::nullopt;
      break;
    case Decoder::kStorm:
      if (::explode(read_cb, storm_write_cb, work, &io) != 0) return std::nullopt;
      break;
    case Decoder::kDynamite:
      if (dynamite_explode(dyn_read, dyn_write, &io) != DYNAMITE_SUCCESS) return std::nullopt;
      break;
  }
  return io.out_pos;
}

void bench_file(const std::string& name, const Bytes& data) {
  double mb = data.size() / 1e6;
  std::printf("\n%s (%zu bytes)\n", name.c_str(), data.size());
  std::printf("  decode, MB/s of output     ours   StormLib   dynamite\n");
  std::vector<char> work(kStormWork);
  Bytes out(data.size() + 8192);
  int runs = runs_for(data.size());
  for (unsigned type : {0u, 1u}) {
    Bytes packed = storm_implode(data, type, 4096);
    std::printf("  %-6s 4096 (StormLib's) ", type ? "ascii" : "binary");
    for (Decoder d : {Decoder::kOurs, Decoder::kStorm, Decoder::kDynamite}) {
      if (d == Decoder::kDynamite && type == 1) {
        std::printf("  %8s", "-");
        continue;
      }
      // Only the decoding is timed; what it gave is checked once after.
      bool ok = true;
      double t = best_of(runs, [&] {
        std::optional<std::size_t> size = decode(d, packed, out, work.data());
        ok = ok && size == data.size();
      });
      ok = ok && std::memcmp(out.data(), data.data(), data.size()) == 0;
      if (ok)
        std::printf("  %8.0f", mb / t);
      else
        std::printf("  %8s", "WRONG");
    }
    std::printf("\n");
  }

  std::printf("  encode, 4096           size ours   StormLib   MB/s ours   StormLib   ours streamed\n");
  for (unsigned type : {0u, 1u}) {
    dcl::ImplodeOptions options{type ? dcl::LiteralCoding::kAscii : dcl::LiteralCoding::kBinary,
                                dcl::DictionarySize::k4096};
    Bytes ours, theirs, streamed;
    int encode_runs = std::max(1, runs / 5);
    double t_ours = best_of(encode_runs, [&] { ours = dcl::implode(data, options); });
    double t_storm = best_of(encode_runs, [&] { theirs = storm_implode(data, type, 4096); });
    double t_streamed = best_of(encode_runs, [&] { streamed = streamed_implode(data, options); });
    Bytes check;
    bool ok = dcl::explode_memory(ours, check) == 0 && check == data;
    std::printf("  %-6s              %7.2f %%  %7.2f %%  %10.1f  %9.1f  %14.1f%s%s\n",
                type ? "ascii" : "binary", 100.0 * ours.size() / std::max<std::size_t>(1, data.size()),
                100.0 * theirs.size() / std::max<std::size_t>(1, data.size()), mb / t_ours,
                mb / t_storm, mb / t_streamed, ok ? "" : "  ROUND TRIP FAILED",
                streamed == ours ? "" : "  STREAMED BYTES DIFFER");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dcl_bench FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "dcl_bench: cannot read %s\n", argv[i]);
      return 1;
    }
    Bytes data((std::istreambuf_iterator<char>(f)), {});
    bench_file(argv[i], data);
  }
  return 0;
}
