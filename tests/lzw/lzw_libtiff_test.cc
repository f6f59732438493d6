// Our LZW codec against libtiff's: libtiff decodes every stream our
// encoder writes to the original bytes, and our decoder decodes libtiff's
// streams, and the LZW strips and tiles of real files, to the bytes libtiff
// decodes from them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "converter/lzw/lzw.h"
#include "tests/lzw/sample_data.h"
#include "tests/lzw/tiff_peer.h"
#include "tests/support/skip.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes our_encode(const Bytes& in) {
  Bytes copy = in, out(lzw_encode_bound(static_cast<uint32_t>(in.size())));
  int64_t n = lzw_encode_block(copy.data(), out.data(), static_cast<uint32_t>(out.size()),
                               static_cast<uint32_t>(in.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

int64_t our_decode(const Bytes& stream, Bytes* out, uint32_t size) {
  Bytes in = stream;
  out->assign(size, 0);
  return lzw_decode(in.data(), out->data(), static_cast<uint32_t>(in.size()), size);
}

struct Sample {
  std::string name;
  Bytes data;
};

// The kinds and sizes the converter meets: pieces of one row up to 8,192
// bytes, single long rows, and streams that clear the table several times.
std::vector<Sample> samples() {
  std::vector<Sample> s;
  for (size_t n : {1u, 2u, 100u, 511u, 4096u, 8192u, 30000u, 200000u}) {
    auto add = [&](const char* kind, Bytes b) { s.push_back({kind + std::to_string(n), std::move(b)}); };
    add("photo", sample_data::photo_like(n, static_cast<uint32_t>(n)));
    add("document", sample_data::document_like(n, static_cast<uint32_t>(n)));
    add("random", sample_data::random_bytes(n, static_cast<uint32_t>(n)));
    add("runs", sample_data::runs(n, static_cast<uint32_t>(n)));
  }
  s.push_back({"one long run", Bytes(3000000, 0x33)});
  return s;
}

TEST(LzwLibtiff, LibtiffDecodesOurStreams) {
  for (const Sample& s : samples()) {
    Bytes stream = our_encode(s.data);
    ASSERT_FALSE(stream.empty()) << s.name;
    bool ok = false;
    Bytes back = tiff_peer::decode(stream, static_cast<uint32_t>(s.data.size()), &ok);
    EXPECT_TRUE(ok) << s.name;
    EXPECT_TRUE(back == s.data) << s.name;
  }
}

TEST(LzwLibtiff, WeDecodeLibtiffStreams) {
  for (const Sample& s : samples()) {
    Bytes stream = tiff_peer::encode(s.data);
    Bytes back;
    EXPECT_EQ(our_decode(stream, &back, static_cast<uint32_t>(s.data.size())),
              static_cast<int64_t>(s.data.size()))
        << s.name;
    EXPECT_TRUE(back == s.data) << s.name;
  }
}

// Every LZW strip or tile of the sample files: our decoder must give what
// libtiff gives for the same raw bytes and the same expected size (with no
// predictor undone on either side).
TEST(LzwLibtiff, SampleFilesDecodeAsLibtiffDecodes) {
  std::string dir = std::string(SV_CORPUS_DIR) + "/tiff";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) SV_SKIP() << "no sample files at " << dir;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  int pieces = 0, files = 0;
  while (dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) continue;
    uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_LZW) {
      TIFFClose(t);
      continue;
    }
    files++;
    bool tiled = TIFFIsTiled(t);
    uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n && i < 64; i++) {
      uint64_t raw_size = TIFFGetStrileByteCount(t, i);
      if (raw_size == 0 || raw_size > (64u << 20)) continue;
      Bytes raw(raw_size);
      tmsize_t got = tiled ? TIFFReadRawTile(t, i, raw.data(), static_cast<tmsize_t>(raw_size))
                           : TIFFReadRawStrip(t, i, raw.data(), static_cast<tmsize_t>(raw_size));
      if (got <= 0) continue;
      raw.resize(static_cast<size_t>(got));
      // The old bit order (a different format, which libtiff guesses from
      // the first bytes) is not ours to read.
      if (raw.size() >= 2 && raw[0] == 0 && (raw[1] & 1)) continue;
      tmsize_t size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
      if (!tiled) {
        uint32_t rows = 0, rps = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
        if (!TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps) || rps > rows) rps = rows;
        uint16_t planar = 1;
        TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
        uint32_t per_plane = rps ? (rows + rps - 1) / rps : 1;
        uint32_t k = i % per_plane;
        uint32_t in_strip = (k + 1) * rps > rows ? rows - k * rps : rps;
        size = TIFFVStripSize(t, in_strip);
      }
      bool ok = false;
      Bytes want = tiff_peer::decode(raw, static_cast<uint32_t>(size), &ok);
      Bytes got_ours;
      int64_t r = our_decode(raw, &got_ours, static_cast<uint32_t>(size));
      if (ok) {
        EXPECT_EQ(r, size) << path << " piece " << i;
        EXPECT_TRUE(got_ours == want) << path << " piece " << i;
      } else {
        // libtiff calls the piece short or broken: we must not claim it whole.
        EXPECT_NE(r, size) << path << " piece " << i;
      }
      pieces++;
    }
    TIFFClose(t);
  }
  closedir(d);
  EXPECT_GT(files, 0);
  std::printf("compared %d LZW pieces of %d files\n", pieces, files);
}

}  // namespace
