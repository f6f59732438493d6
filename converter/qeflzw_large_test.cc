// Outputs past 4 GiB from TIFF inputs. Offsets of a TIFF file are 32 bits:
// such an output is refused, or written as BigTIFF when the options ask
// for it. The inputs stay small: every strip of their one page names the
// same bytes (64 MiB), so the image is many times the file. These runs
// move gigabytes (to /dev/null, and once to a real file, checked with
// libtiff), so they are labelled e2e: run once, not under the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/lzw/lzw.h"
#include "converter/qeflzw.h"
#include "converter/tiff/tiff_test_support.h"
#include "tests/support/skip.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 65536, kRowsPerStrip = 1024;  // strips of 64 MiB
constexpr uint64_t kRegion = uint64_t{kWidth} * kRowsPerStrip;

// An uncompressed 8-bit page of `strips` strips that all lie at the same
// place: the directory, then the region, zeros (a hole) unless `noise`.
Bytes shared_strips_directory(uint32_t strips, uint32_t* region_at) {
  auto build = [&](uint32_t at) {
    TiffBuilder b;
    b.longs(256, {kWidth}).longs(257, {strips * kRowsPerStrip}).shorts(258, {8}).shorts(259, {1})
        .shorts(262, {1}).longs(273, std::vector<uint32_t>(strips, at)).longs(278, {kRowsPerStrip})
        .longs(279, std::vector<uint32_t>(strips, static_cast<uint32_t>(kRegion)));
    return b.build();
  };
  Bytes head = build(0);
  *region_at = static_cast<uint32_t>(head.size() + (head.size() & 1));
  return build(*region_at);
}

// The input as a file in `dir`.
std::string write_input(const fs::path& dir, uint32_t strips, bool noise) {
  uint32_t region_at = 0;
  Bytes head = shared_strips_directory(strips, &region_at);
  std::string path = (dir / "in.tif").string();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(ftruncate(fd, region_at + kRegion), 0);
  if (noise) {
    Bytes block(1 << 20);
    uint64_t x = 88172645463325252ull;
    for (uint64_t at = 0; at < kRegion; at += block.size()) {
      for (auto& b : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = static_cast<uint8_t>(x);
      }
      EXPECT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(region_at + at)),
                static_cast<ssize_t>(block.size()));
    }
  }
  close(fd);
  return path;
}

class QeflzwLarge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qeflzw_large_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  uint64_t free_bytes() const {
    struct statvfs v {};
    return statvfs(dir_.c_str(), &v) == 0 ? uint64_t{v.f_bavail} * v.f_frsize : 0;
  }
  std::string run(const char* command) {
    std::string out;
    if (FILE* p = popen(command, "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  fs::path dir_;
};

ConvertOptions copy_options(bool bigtiff) {
  ConvertOptions o;
  o.mode = ConvertMode::kDecompressOnly;  // the uncompressed page is copied
  o.refuse_nothing_to_convert = false;
  o.bigtiff_when_large = bigtiff;
  return o;
}

// 65 strips of 64 MiB: 4.06 GiB of image. Refused before anything is
// written, or written as BigTIFF; the three-argument form refuses it.
TEST_F(QeflzwLarge, AnOutputPast4GiBIsRefusedOrWrittenAsBigTiff) {
  std::string in = write_input(dir_, 65, false);
  std::string out = (dir_ / "out.tif").string();
  std::string args[] = {"qeflzw", in, out, "2"};
  const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
  EXPECT_EQ(qeflzw_run(4, argv), ConvertResult::kUnsupported);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(qeflzw_convert_file(in.c_str(), out.c_str(), copy_options(false)), ConvertResult::kUnsupported);

  ConvertReport report;
  ASSERT_EQ(qeflzw_convert_file(in.c_str(), "/dev/null", copy_options(true), &report), ConvertResult::kDone);
  EXPECT_TRUE(report.written_as_bigtiff);
  EXPECT_GT(report.bytes_out, uint64_t{65} * kRegion);

  // Once for real, where the disk has the room, read back by libtiff.
  uint64_t need = report.bytes_out + (uint64_t{1} << 30);
  if (free_bytes() < need) SV_SKIP() << "needs " << need / (1 << 20) << " MiB free in " << dir_;
  if (system("command -v tiffinfo >/dev/null 2>&1") != 0) SV_SKIP() << "no tiffinfo (libtiff-tools)";
  ASSERT_EQ(qeflzw_convert_file(in.c_str(), out.c_str(), copy_options(true), &report), ConvertResult::kDone);
  EXPECT_EQ(fs::file_size(out), report.bytes_out);
  std::string info = run(("tiffinfo -D " + out + " 2>&1").c_str());
  EXPECT_NE(info.find("Image Width: 65536 Image Length: 66560"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  Bytes head(16);
  int fd = open(out.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, head.data(), head.size(), 0), 16);
  close(fd);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8), (Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}));
}

// 4.06 GiB of zeros compresses to a small fraction: where BigTIFF is
// allowed, the output stays a TIFF file, which more readers take.
TEST_F(QeflzwLarge, LzwDataThatFitsStaysATiffFile) {
  std::string in = write_input(dir_, 65, false);
  ConvertOptions o;
  o.mode = ConvertMode::kCompressOnly;
  o.bigtiff_when_large = true;
  ConvertReport report;
  ASSERT_EQ(qeflzw_convert_file(in.c_str(), "/dev/null", o, &report), ConvertResult::kDone);
  EXPECT_FALSE(report.written_as_bigtiff);
  EXPECT_LT(report.bytes_out, uint64_t{1} << 32);
}

// 3.25 GiB of noise fits a TIFF file uncompressed, but not as LZW (noise
// grows by a third): the run finds it out as it writes, and makes the
// output again as BigTIFF where allowed.
TEST_F(QeflzwLarge, LzwDataThatGrowsPast4GiBIsWrittenAgainAsBigTiff) {
  std::string in = write_input(dir_, 52, true);
  ConvertOptions o;
  o.mode = ConvertMode::kCompressOnly;
  EXPECT_EQ(qeflzw_convert_file(in.c_str(), "/dev/null", o), ConvertResult::kUnsupported);
  o.bigtiff_when_large = true;
  ConvertReport report;
  ASSERT_EQ(qeflzw_convert_file(in.c_str(), "/dev/null", o, &report), ConvertResult::kDone);
  EXPECT_TRUE(report.written_as_bigtiff);
  EXPECT_GT(report.bytes_out, uint64_t{1} << 32);
}

}  // namespace
