// In-memory TIFF files for reaching libtiff's LZW codec.
#include "tests/lzw/tiff_peer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace tiff_peer {
namespace {

// A growable file in memory, handed to libtiff through its client I/O.
struct MemFile {
  Bytes data;
  uint64_t pos = 0;
};

// Returns a short count near the end of the data and 0 at or past it, which libtiff takes as the
// end of the file.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos >= f->data.size()) return 0;
  tmsize_t k = std::min<tmsize_t>(n, static_cast<tmsize_t>(f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, static_cast<size_t>(k));
  f->pos += static_cast<uint64_t>(k);
  return k;
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // Grows only when the write passes the end, so going back to patch an offset overwrites in
  // place; a gap left by a seek past the end is filled with zeros.
  if (f->pos + n > f->data.size()) f->data.resize(f->pos + n);
  std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += static_cast<uint64_t>(n);
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
  // toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back: from 100, an
  // offset of -8 gives 92.
  f->pos = base + off;
  return f->pos;
}

// Nothing to release: the bytes belong to the caller's MemFile and outlive TIFFClose, so the same
// file can be reopened for reading.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// 0 means no mapping, so libtiff goes through mem_read instead.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

void quiet(const char*, const char*, va_list) {}

// The handle keeps the pointer `f`, so the MemFile must stay at its address until TIFFClose.
TIFF* open_mem(MemFile* f, const char* mode) {
  f->pos = 0;
  return TIFFClientOpen("mem", mode, f, mem_read, mem_write, mem_seek, mem_close,
                        mem_size, mem_map, mem_unmap);
}

void set_fields(TIFF* t, uint32_t width, uint32_t rows) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // With one 8-bit sample per pixel, a strip of one row is exactly `width` bytes, and there are as
  // many strips as rows.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
}

// libtiff's handlers are process-wide, so the old ones are put back when the scope ends.
struct Silence {
  TIFFErrorHandler err = TIFFSetErrorHandler(quiet);
  TIFFErrorHandler warn = TIFFSetWarningHandler(quiet);
  ~Silence() {
    TIFFSetErrorHandler(err);
    TIFFSetWarningHandler(warn);
  }
};

}  // namespace

// Lays the data out as a single row, lets libtiff compress it, then reopens the file and takes the
// strip's bytes undecoded.
Bytes encode(const Bytes& data) {
  MemFile f;
  TIFF* t = open_mem(&f, "w");
  set_fields(t, static_cast<uint32_t>(data.size()), 1);
  Bytes copy = data;
  TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
  TIFFClose(t);
  t = open_mem(&f, "r");
  Bytes stream(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)));
  TIFFReadRawStrip(t, 0, stream.data(), static_cast<tmsize_t>(stream.size()));
  TIFFClose(t);
  return stream;
}

Bytes decode(const Bytes& stream, uint32_t size, bool* ok) {
  Silence silence;
  MemFile f;
  TIFF* t = open_mem(&f, "w");
  set_fields(t, size, 1);
  Bytes copy = stream;
  // The raw write stores the stream without encoding it; the width set above tells the decoder how
  // many bytes to expect.
  TIFFWriteRawStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
  TIFFClose(t);
  t = open_mem(&f, "r");
  Bytes out(size);
  tmsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), size);
  TIFFClose(t);
  // A short or failed read clears `ok`, but the result still has `size` bytes, so its length tells
  // nothing.
  if (ok) *ok = n == static_cast<tmsize_t>(size);
  return out;
}

struct StripFile {
  MemFile file;
  TIFF* tiff = nullptr;
  uint32_t strip_bytes = 0;
  uint32_t strips = 0;
};

StripFile* strip_file_create(uint32_t strip_bytes, uint32_t strips) {
  auto* f = new StripFile;
  f->strip_bytes = strip_bytes;
  f->strips = strips;
  f->tiff = open_mem(&f->file, "w");
  set_fields(f->tiff, strip_bytes, strips);
  return f;
}

bool strip_file_write(StripFile* f, uint32_t strip, const unsigned char* data) {
  return TIFFWriteEncodedStrip(f->tiff, strip, const_cast<unsigned char*>(data),
                               f->strip_bytes) >= 0;
}

bool strip_file_load_raw(StripFile* f, const std::vector<Bytes>& streams) {
  // Closed before the file is replaced, because closing a handle open for writing still writes to
  // it.
  TIFFClose(f->tiff);
  f->file = MemFile{};
  f->tiff = open_mem(&f->file, "w");
  set_fields(f->tiff, f->strip_bytes, static_cast<uint32_t>(streams.size()));
  for (uint32_t i = 0; i < streams.size(); i++) {
    Bytes copy = streams[i];
    if (TIFFWriteRawStrip(f->tiff, i, copy.data(), static_cast<tmsize_t>(copy.size())) < 0)
      return false;
  }
  TIFFClose(f->tiff);
  f->tiff = open_mem(&f->file, "r");
  return f->tiff != nullptr;
}

bool strip_file_read(StripFile* f, uint32_t strip, unsigned char* out) {
  return TIFFReadEncodedStrip(f->tiff, strip, out, f->strip_bytes) ==
         static_cast<tmsize_t>(f->strip_bytes);
}

void strip_file_close(StripFile* f) {
  // Closed before the delete, since TIFFClose may still write into the MemFile inside `f`; the
  // handle is null if the last reopening failed.
  if (f->tiff) TIFFClose(f->tiff);
  delete f;
}

}  // namespace tiff_peer
