// Writes the diskette's generated files into the folder given as the only
// argument: the logo and the three demonstration images (uncompressed TIFF,
// Intel byte order, strips of at most 8,192 bytes), the standard palette
// SVPAL.DAT (256 RGB triples) and the filter table SVFILTER.IPL (named 3x3
// kernels). Everything is computed, so the build needs no image tools.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void set32(Bytes& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF;
}

// Pixel source: fills `samples` samples of pixel (x, y).
using Pixel = std::function<void(int x, int y, uint8_t* samples)>;

// An uncompressed TIFF: header, strips, then the values and the directory.
Bytes make_tiff(int width, int height, int samples, const Pixel& pixel) {
  const uint32_t row_bytes = static_cast<uint32_t>(width * samples);
  const uint32_t rows_per_strip = 8192 / row_bytes;
  const uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;

  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> px(samples);
  for (uint32_t s = 0; s < strips; ++s) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    uint32_t first = s * rows_per_strip;
    uint32_t last = std::min<uint32_t>(first + rows_per_strip, height);
    for (uint32_t y = first; y < last; ++y)
      for (int x = 0; x < width; ++x) {
        pixel(x, static_cast<int>(y), px.data());
        out.insert(out.end(), px.begin(), px.end());
      }
    counts.push_back((last - first) * row_bytes);
  }
  if (out.size() % 2) out.push_back(0);

  // Values that do not fit in an entry.
  const uint32_t bits_at = static_cast<uint32_t>(out.size());
  for (int i = 0; i < samples; ++i) put16(out, 8);
  const uint32_t offsets_at = static_cast<uint32_t>(out.size());
  for (uint32_t v : offsets) put32(out, v);
  const uint32_t counts_at = static_cast<uint32_t>(out.size());
  for (uint32_t v : counts) put32(out, v);
  const uint32_t resolution_at = static_cast<uint32_t>(out.size());
  put32(out, 72);
  put32(out, 1);
  const char software[] = "Solvane Studio V2.1";
  const uint32_t software_at = static_cast<uint32_t>(out.size());
  out.insert(out.end(), software, software + sizeof software);
  if (out.size() % 2) out.push_back(0);

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kAscii = 2 };
  auto inline_or = [&](uint32_t count, uint32_t at, uint32_t single) {
    return count == 1 ? single : at;
  };
  const std::vector<Entry> entries = {
      {256, kShort, 1, static_cast<uint32_t>(width)},
      {257, kShort, 1, static_cast<uint32_t>(height)},
      {258, kShort, static_cast<uint32_t>(samples), inline_or(samples, bits_at, 8)},
      {259, kShort, 1, 1},
      {262, kShort, 1, samples == 3 ? 2u : 1u},
      {273, kLong, strips, inline_or(strips, offsets_at, offsets[0])},
      {277, kShort, 1, static_cast<uint32_t>(samples)},
      {278, kShort, 1, rows_per_strip},
      {279, kLong, strips, inline_or(strips, counts_at, counts[0])},
      {282, kRational, 1, resolution_at},
      {283, kRational, 1, resolution_at},
      {284, kShort, 1, 1},
      {296, kShort, 1, 2},
      {305, kAscii, sizeof software, software_at},
  };
  set32(out, 4, static_cast<uint32_t>(out.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    if (e.type == kShort && e.count == 1) {
      put16(out, static_cast<uint16_t>(e.value));
      put16(out, 0);
    } else {
      put32(out, e.value);
    }
  }
  put32(out, 0);
  return out;
}

uint8_t clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The logo: a sun over three bands of hills.
void logo(int x, int y, uint8_t* p) {
  double dx = x - 120.0, dy = y - 26.0;
  double sun = std::sqrt(dx * dx + dy * dy);
  double hill = 48 + 8 * std::sin(x / 14.0);
  if (y > hill) {
    p[0] = 20; p[1] = clamp(90 + (y - hill) * 3); p[2] = 40;
  } else if (sun < 16) {
    p[0] = 255; p[1] = clamp(200 - sun * 4); p[2] = 30;
  } else {
    p[0] = clamp(60 + y * 2); p[1] = clamp(110 + y * 2); p[2] = 230;
  }
}

void gradient(int x, int y, uint8_t* p) {
  p[0] = clamp(x * 255.0 / 199);
  p[1] = clamp(y * 255.0 / 149);
  p[2] = clamp(255 - x * 255.0 / 199);
}

// A grey test chart: steps of grey above, a checkerboard below.
void chart(int x, int y, uint8_t* p) {
  if (y < 64) p[0] = static_cast<uint8_t>((x / 16) * 17);
  else p[0] = ((x / 16 + y / 16) % 2) ? 230 : 25;
}

void circles(int x, int y, uint8_t* p) {
  const double centres[3][2] = {{80, 60}, {160, 60}, {120, 110}};
  for (int c = 0; c < 3; ++c) {
    double dx = x - centres[c][0], dy = y - centres[c][1];
    p[c] = (dx * dx + dy * dy < 55 * 55) ? 220 : 30;
  }
}

Bytes palette() {
  Bytes out;
  for (int i = 0; i < 256; ++i) {  // 3-3-2 bits of red, green, blue
    out.push_back(clamp(((i >> 5) & 7) * 255.0 / 7));
    out.push_back(clamp(((i >> 2) & 7) * 255.0 / 7));
    out.push_back(clamp((i & 3) * 255.0 / 3));
  }
  return out;
}

// "IPL1", a count, then per filter: a 12-byte zero-padded name, nine
// signed kernel weights, a divisor and a bias.
Bytes filters() {
  struct Filter {
    const char* name;
    int8_t k[9];
    int8_t divisor, bias;
  };
  const Filter table[] = {
      {"SHARPEN", {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0},
      {"SOFTEN", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0},
      {"EDGES", {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, 0},
      {"EMBOSS", {-2, -1, 0, -1, 1, 1, 0, 1, 2}, 1, 0},
      {"MEDIAN", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0},
  };
  Bytes out = {'I', 'P', 'L', '1'};
  put16(out, static_cast<uint16_t>(std::size(table)));
  for (const Filter& f : table) {
    std::string name(f.name);
    name.resize(12, '\0');
    out.insert(out.end(), name.begin(), name.end());
    for (int8_t w : f.k) out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(f.divisor));
    out.push_back(static_cast<uint8_t>(f.bias));
  }
  // The rest of the table's 4 KB is reserved for filters the user adds.
  out.resize(4096, 0);
  return out;
}

bool write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write(dir + "/SVLOGO.TIF", make_tiff(240, 64, 3, logo)) &&
            write(dir + "/IMAGE1.TIF", make_tiff(200, 150, 3, gradient)) &&
            write(dir + "/IMAGE2.TIF", make_tiff(256, 192, 1, chart)) &&
            write(dir + "/IMAGE3.TIF", make_tiff(240, 170, 3, circles)) &&
            write(dir + "/SVPAL.DAT", palette()) &&
            write(dir + "/SVFILTER.IPL", filters());
  if (!ok) std::perror(dir.c_str());
  return ok ? 0 : 1;
}
