// libtiff as a peer of the LZW codec: one-strip TIFF files held in memory,
// through which libtiff's own LZW encoder and decoder are reached.
#pragma once

#include <cstdint>
#include <vector>

namespace tiff_peer {

using Bytes = std::vector<unsigned char>;

/// libtiff's LZW code stream for `data` (one strip, one row of 8-bit
/// samples, no predictor).
Bytes encode(const Bytes& data);

/// What libtiff decodes from the LZW stream `stream` when the strip is to
/// hold `size` bytes. `ok` is false when libtiff reports an error.
Bytes decode(const Bytes& stream, uint32_t size, bool* ok = nullptr);

/// An open in-memory TIFF whose strips are each `strip_bytes` long, one row
/// of 8-bit samples per strip, LZW-compressed: for timing libtiff's codec
/// over many strips without files.
struct StripFile;
StripFile* strip_file_create(uint32_t strip_bytes, uint32_t strips);
/// Encodes one strip with libtiff (appends it to the file).
bool strip_file_write(StripFile* f, uint32_t strip, const unsigned char* data);
/// Replaces the file by one that holds the given raw LZW strips, ready to
/// be read back; false on failure.
bool strip_file_load_raw(StripFile* f, const std::vector<Bytes>& streams);
/// Decodes one strip with libtiff into `out` (strip_bytes long).
bool strip_file_read(StripFile* f, uint32_t strip, unsigned char* out);
void strip_file_close(StripFile* f);

}  // namespace tiff_peer
