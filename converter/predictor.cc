#include "converter/predictor.h"

#include <cstring>
#include <vector>

namespace {

// Here i counts from the most significant byte: little-endian bytes 34 12 (hex) give 0x1234.
uint64_t get_sample(const uint8_t* p, uint32_t n, bool big) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint64_t{p[big ? i : n - 1 - i]} << (8 * (n - 1 - i));
  return v;
}

void put_sample(uint8_t* p, uint32_t n, bool big, uint64_t v) {
  for (uint32_t i = 0; i < n; ++i) p[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// Undoing runs front to back, so that each sum takes the sample already
// restored before it; applying runs back to front, so that each difference
// takes the original sample before it.
enum class Way { kUndo, kApply };

// `step(i)` for i from `from` up to `end`, in the order `way` needs.
template <Way way, class Step>
void each_from(uint64_t from, uint64_t end, Step step) {
  if (way == Way::kUndo) {
    for (uint64_t i = from; i < end; ++i) step(i);
  } else {
    for (uint64_t i = end; i-- > from;) step(i);
  }
}

template <Way way>
uint8_t combine(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(way == Way::kUndo ? a + b : a - b);
}

template <Way way>
void horizontal(uint8_t* row, const RowLayout& l) {
  uint64_t samples = l.row_bytes / l.sample_bytes;
  if (l.sample_bytes == 1) {
    each_from<way>(l.stride, samples, [&](uint64_t i) { row[i] = combine<way>(row[i], row[i - l.stride]); });
    return;
  }
  // Sums and differences wrap at the sample's width.
  uint32_t n = l.sample_bytes;
  each_from<way>(l.stride, samples, [&](uint64_t i) {
    uint64_t a = get_sample(row + i * n, n, l.big_endian);
    uint64_t b = get_sample(row + (i - l.stride) * n, n, l.big_endian);
    put_sample(row + i * n, n, l.big_endian, way == Way::kUndo ? a + b : a - b);
  });
}

// Byte plane b holds byte b (most significant first) of every sample; the
// planes' bytes are differenced as one row.
template <Way way>
void floating_point(uint8_t* row, const RowLayout& l, std::vector<uint8_t>& tmp) {
  uint32_t n = l.sample_bytes;
  uint64_t samples = l.row_bytes / n;
  uint64_t bytes = samples * n;
  auto difference = [&] {
    each_from<way>(l.stride, bytes, [&](uint64_t i) { row[i] = combine<way>(row[i], row[i - l.stride]); });
  };
  if (way == Way::kUndo) difference();
  tmp.assign(row, row + bytes);
  for (uint64_t i = 0; i < samples; ++i) {
    for (uint32_t b = 0; b < n; ++b) {
      uint64_t in_sample = i * n + (l.big_endian ? b : n - 1 - b), in_plane = b * samples + i;
      if (way == Way::kUndo) row[in_sample] = tmp[in_plane];
      else row[in_plane] = tmp[in_sample];
    }
  }
  if (way == Way::kApply) difference();
}

template <Way way>
void each_row(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor) {
  if (predictor != 2 && predictor != 3) return;
  std::vector<uint8_t> tmp;
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * layout.row_bytes;
    if (predictor == 2) horizontal<way>(row, layout);
    else floating_point<way>(row, layout, tmp);
  }
}

}  // namespace

void apply_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor) {
  each_row<Way::kApply>(data, rows, layout, predictor);
}

void undo_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor) {
  each_row<Way::kUndo>(data, rows, layout, predictor);
}
