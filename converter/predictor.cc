#include "converter/predictor.h"

#include <cstring>
#include <vector>

namespace {

uint64_t get_sample(const uint8_t* p, uint32_t n, bool big) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint64_t{p[big ? i : n - 1 - i]} << (8 * (n - 1 - i));
  return v;
}

void put_sample(uint8_t* p, uint32_t n, bool big, uint64_t v) {
  for (uint32_t i = 0; i < n; ++i) p[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

void undo_horizontal(uint8_t* row, const RowLayout& l) {
  uint64_t samples = l.row_bytes / l.sample_bytes;
  if (l.sample_bytes == 1) {
    for (uint64_t i = l.stride; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - l.stride]);
    return;
  }
  // Sums wrap at the sample's width, as the differences were taken.
  uint32_t n = l.sample_bytes;
  for (uint64_t i = l.stride; i < samples; ++i) {
    uint64_t sum = get_sample(row + i * n, n, l.big_endian) +
                   get_sample(row + (i - l.stride) * n, n, l.big_endian);
    put_sample(row + i * n, n, l.big_endian, sum);
  }
}

void undo_floating_point(uint8_t* row, const RowLayout& l, std::vector<uint8_t>& tmp) {
  uint32_t n = l.sample_bytes;
  uint64_t samples = l.row_bytes / n;
  uint64_t bytes = samples * n;
  for (uint64_t i = l.stride; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - l.stride]);
  // Byte plane b holds byte b (most significant first) of every sample.
  tmp.assign(row, row + bytes);
  for (uint64_t i = 0; i < samples; ++i)
    for (uint32_t b = 0; b < n; ++b)
      row[i * n + (l.big_endian ? b : n - 1 - b)] = tmp[b * samples + i];
}

// Each sample less the one `stride` before it, from the row's end back, so
// that every difference is taken from the original samples.
void apply_horizontal(uint8_t* row, const RowLayout& l) {
  uint64_t samples = l.row_bytes / l.sample_bytes;
  if (l.sample_bytes == 1) {
    for (uint64_t i = samples; i-- > l.stride;) row[i] = static_cast<uint8_t>(row[i] - row[i - l.stride]);
    return;
  }
  uint32_t n = l.sample_bytes;
  for (uint64_t i = samples; i-- > l.stride;) {
    uint64_t difference = get_sample(row + i * n, n, l.big_endian) -
                          get_sample(row + (i - l.stride) * n, n, l.big_endian);
    put_sample(row + i * n, n, l.big_endian, difference);
  }
}

void apply_floating_point(uint8_t* row, const RowLayout& l, std::vector<uint8_t>& tmp) {
  uint32_t n = l.sample_bytes;
  uint64_t samples = l.row_bytes / n;
  uint64_t bytes = samples * n;
  tmp.assign(row, row + bytes);
  for (uint64_t i = 0; i < samples; ++i)
    for (uint32_t b = 0; b < n; ++b)
      row[b * samples + i] = tmp[i * n + (l.big_endian ? b : n - 1 - b)];
  for (uint64_t i = bytes; i-- > l.stride;) row[i] = static_cast<uint8_t>(row[i] - row[i - l.stride]);
}

}  // namespace

void apply_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor) {
  if (predictor != 2 && predictor != 3) return;
  std::vector<uint8_t> tmp;
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * layout.row_bytes;
    if (predictor == 2) apply_horizontal(row, layout);
    else apply_floating_point(row, layout, tmp);
  }
}

void undo_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor) {
  if (predictor != 2 && predictor != 3) return;
  std::vector<uint8_t> tmp;
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * layout.row_bytes;
    if (predictor == 2) undo_horizontal(row, layout);
    else undo_floating_point(row, layout, tmp);
  }
}
