// The batch: each file's output is the one-call output byte for byte on any
// number of threads, each outcome said once and in the order given, and
// the output names come from the files' last names.
#include "converter/qeflzw_batch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/tiff/tiff_test_support.h"
#include "platform/folder_test_support.h"

namespace {

// Names passed to write and read are relative to the test's folder; path() gives the full name
// that the converter's functions take.
class BatchTest : public FolderTest {
 protected:
  // The stream is a temporary, so it is flushed and closed when the statement ends and the file is
  // whole before a conversion opens it. A folder in `name` must exist already, since ofstream
  // creates none.
  void write(const std::string& name, const Bytes& b) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                      static_cast<std::streamsize>(b.size()));
  }
  std::string read(const std::string& name) const { return content(name); }
};

// An 8-bit grey image in strips of `rps` rows, uncompressed.
Bytes grey(uint32_t width, uint32_t length, uint32_t rps, uint32_t seed) {
  std::vector<Bytes> strips;
  uint32_t x = seed;
  // The last strip holds only the rows left: 91 rows in strips of 2 give 46 strips, the last of
  // one row.
  for (uint32_t r = 0; r < length; r += rps) {
    Bytes s(uint64_t{width} * std::min(rps, length - r));
    // Keeps the top four bits of x, times 4, so samples are multiples of 4 from 0 to 60; seed 0
    // starts with 3 << 2 = 12. x runs on across strips, and equal seeds give equal images.
    for (auto& c : s) c = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 28 << 2);
    strips.push_back(s);
  }
  TiffBuilder b;
  b.longs(256, {width}).longs(257, {length}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1})
      .longs(278, {rps}).strips(strips);
  return b.build();
}

TEST_F(BatchTest, EachOutputIsTheOneCallOutputOnAnyThreads) {
  std::filesystem::create_directories(path("in"));
  std::vector<std::string> files;
  // The largest image, 1151 by 113 bytes, is far below kBatchAloneBytes, so all of these go
  // through the pool.
  for (uint32_t i = 0; i < 24; ++i) {
    std::string name = "in/f" + std::to_string(i) + ".tif";
    write(name, grey(300 + i * 37, 90 + i, 1 + i % 9, i));
    files.push_back(path(name));
  }
  write("in/bad.tif", Bytes{'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'});
  // Placed among good files, so the failure must neither stop the later ones nor shift their
  // outcomes.
  files.insert(files.begin() + 7, path("in/bad.tif"));
  ConvertOptions options;
  options.mode = ConvertMode::kCompressOnly;
  options.refuse_nothing_to_convert = false;
  // One call per file.
  std::filesystem::create_directories(path("one"));
  for (const std::string& f : files)
    qeflzw_convert_file(f.c_str(), batch_output_name(path("one"), f).c_str(), options);
  for (const char* threads : {"1", "4", "16"}) {
    SCOPED_TRACE(threads);
    // The environment is changed only while no worker runs: the batch joins its pool before it
    // returns.
    setenv("QEFLZW_THREADS", threads, 1);
    std::string out = path(std::string("out") + threads);
    std::filesystem::create_directories(out);
    std::vector<std::string> said;
    size_t failed = qeflzw_convert_batch(files, out, options, [&](const BatchOutcome& b) {
      // Needs no lock, as outcomes are said on the calling thread.
      said.push_back(*b.in);
      EXPECT_EQ(b.out, batch_output_name(out, *b.in));
      EXPECT_EQ(b.result, *b.in == path("in/bad.tif") ? ConvertResult::kNotTiff : ConvertResult::kDone);
    });
    unsetenv("QEFLZW_THREADS");
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(said, files) << "each said once, in order";
    for (const std::string& f : files) {
      std::string name = std::filesystem::path(f).filename().string();
      EXPECT_EQ(std::filesystem::exists(out + "/" + name), name != "bad.tif");
      if (name != "bad.tif") {
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole images.
        EXPECT_TRUE(read("one/" + name) == read(std::string("out") + threads + "/" + name));
      }
    }
  }
}

TEST(BatchNames, OutputNamesAndTheFilesThatWouldShareOne) {
  EXPECT_EQ(batch_output_name("out", "a/b/x.tif"), "out/x.tif");
  EXPECT_EQ(batch_output_name("out/", "x.tif"), "out/x.tif");
  // The trailing slash is skipped: the name ends at index 2 and starts after the slash at index 1,
  // giving "b".
  EXPECT_EQ(batch_output_name("out", "a/b/"), "out/b");
  // A real pair has its first index below its second, so {0, 0} can only mean none.
  const std::pair<std::vector<std::string>, std::pair<size_t, size_t>> cases[] = {
      {{"a/x.tif", "b/y.tif", "c/z.tif"}, {0, 0}},
      {{"a/x.tif", "b/y.tif", "c/x.tif"}, {0, 2}},
      {{"x.tif", "./x.tif"}, {0, 1}},
      {{"a/x.TIF", "b/x.tif"}, {0, 0}},  // names are as the file system has them
  };
  for (const auto& [files, pair] : cases) EXPECT_EQ(batch_same_output(files), pair) << files[0];
}

}  // namespace
