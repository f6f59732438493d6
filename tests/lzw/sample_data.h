// Generated sample data for the LZW codec's tests and benchmark: the kinds
// of pieces the converter meets, made deterministically from a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sample_data {

using Bytes = std::vector<unsigned char>;

/// A smooth grey image with fine noise, `width` samples a row.
inline Bytes photo_like(size_t n, uint32_t seed, size_t width = 512) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  Bytes b(n);
  double phase = seed % 97;
  for (size_t i = 0; i < n; i++) {
    double x = static_cast<double>(i % width), y = static_cast<double>(i / width);
    double v = 128 + 60 * std::sin((x + phase) / 37.0) * std::cos(y / 23.0) + 30 * std::sin((x + y) / 91.0);
    int s = static_cast<int>(v) + noise(rng);
    b[i] = static_cast<unsigned char>(s < 0 ? 0 : s > 255 ? 255 : s);
  }
  return b;
}

/// A scanned page: white rows with short dark strokes, and blank rows.
inline Bytes document_like(size_t n, uint32_t seed, size_t width = 1728) {
  std::mt19937 rng(seed);
  Bytes b(n, 0xFF);
  for (size_t row = 0; row * width < n; row++) {
    if (rng() % 3 == 0) continue;  // blank line
    size_t x = rng() % 40;
    while (x < width) {
      size_t len = 1 + rng() % 6;
      for (size_t k = 0; k < len && x + k < width && row * width + x + k < n; k++)
        b[row * width + x + k] = static_cast<unsigned char>(rng() % 4 == 0 ? 0x80 : 0x00);
      x += len + 2 + rng() % 30;
    }
  }
  return b;
}

/// Bytes with no structure at all.
inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

/// Long runs of a few values.
inline Bytes runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    unsigned char v = static_cast<unsigned char>(rng() % 4 * 60);
    size_t len = 1 + rng() % 3000;
    for (size_t k = 0; k < len && b.size() < n; k++) b.push_back(v);
  }
  return b;
}

/// Text: a sentence over and over.
inline Bytes text(size_t n, uint32_t) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(kWords[i % (sizeof kWords - 1)]);
  return b;
}

/// Every kind by name, for tables of cases.
struct Kind {
  const char* name;
  Bytes (*make)(size_t n, uint32_t seed);
};
inline const Kind kKinds[] = {
    {"photo", [](size_t n, uint32_t s) { return photo_like(n, s); }},
    {"document", [](size_t n, uint32_t s) { return document_like(n, s); }},
    {"random", random_bytes},
    {"runs", runs},
    {"text", text},
};

}  // namespace sample_data
