// The predictors that LZW-compressed TIFF data may carry: undone when
// decompressing, applied when compressing with differencing asked for.
//
// Predictor 2 (horizontal differencing) stores each sample as its difference
// from the same sample of the pixel before it in the row; predictor 3
// (floating point) first splits each row's samples into byte planes, most
// significant byte first, then differences the bytes. Both work row by row.
#pragma once

#include <cstdint>

struct RowLayout {
  uint64_t row_bytes;        // bytes of one stored row
  uint32_t stride;           // samples between a sample and its predecessor
  uint32_t sample_bytes;     // bytes per sample: 1, 2, 3, 4 or 8
  bool big_endian;           // byte order of the samples in the output
};

/// Turns `rows` rows of predicted samples at `data` back into the samples,
/// in place. Predictor 1 leaves the data as it is. Rows whose size is not a
/// whole number of samples are left as they are past the last whole one.
void undo_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor);

/// The other way: turns `rows` rows of samples at `data` into their
/// predicted form, in place, so that undo_predictor gives them back.
void apply_predictor(uint8_t* data, uint64_t rows, const RowLayout& layout, uint16_t predictor);
