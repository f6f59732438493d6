// The driver's strip transfer: spans read and written whole at their
// offsets, in runs or apart, a span the file cannot give or take reported
// as such, and blocks set aside for large outputs only.
#include "converter/strip_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/skip.h"

namespace {

using Bytes = std::vector<unsigned char>;

int file_of(const Bytes& b) {
  int fd = memfd_create("strip-io", 0);
  EXPECT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  return fd;
}

// The most a file system allocates for `n` bytes: whole blocks of
// st_blksize (on tmpfs a page, or a huge page where those may be used).
uint64_t in_blocks(uint64_t n, const struct stat& st) {
  uint64_t block = static_cast<uint64_t>(st.st_blksize);
  return (n + block - 1) / block * block;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  uint32_t x = 1;
  for (auto& c : b) c = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 23);
  return b;
}

// Spans of `data`, as (offset, length): runs that follow each other in the
// file, spans apart, out of order, empty ones, one of several megabytes.
const std::vector<std::vector<std::pair<uint64_t, uint64_t>>> kLayouts = {
    {{0, 100}, {100, 200}, {300, 1}},                 // one run
    {{5000, 10}, {0, 30}, {40, 3}, {43, 0}, {43, 7}},  // apart, out of order, empty
    {{1, 3 << 20}, {(3 << 20) + 1, 5}},               // large
};

std::vector<FileSpan> spans_of(const std::vector<std::pair<uint64_t, uint64_t>>& layout, Bytes& memory) {
  uint64_t total = 0;
  for (auto [at, n] : layout) total += n;
  memory.assign(total, 0);
  std::vector<FileSpan> spans;
  uint64_t in = 0;
  for (auto [at, n] : layout) {
    spans.push_back({at, n, memory.data() + in});
    in += n;
  }
  return spans;
}

TEST(StripIo, SpansAreReadAndWrittenWholeAtTheirOffsets) {
  const Bytes data = pattern(4 << 20);
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.size());
    Bytes memory;
    std::vector<FileSpan> spans = spans_of(layout, memory);
    int fd = file_of(data);
    size_t done = 99;
    ASSERT_TRUE(read_spans(fd, spans.data(), spans.size(), &done));
    EXPECT_EQ(done, spans.size());
    for (const FileSpan& s : spans)
      EXPECT_TRUE(std::equal(s.data, s.data + s.length, data.begin() + static_cast<ptrdiff_t>(s.at)));
    // Written back elsewhere: the same bytes at the same offsets.
    int out = file_of({});
    ASSERT_TRUE(write_spans(out, spans.data(), spans.size(), &done));
    for (const FileSpan& s : spans) {
      Bytes back(s.length);
      ASSERT_EQ(pread(out, back.data(), back.size(), static_cast<off_t>(s.at)), static_cast<ssize_t>(s.length));
      EXPECT_TRUE(std::equal(back.begin(), back.end(), s.data));
    }
    close(fd);
    close(out);
  }
}

TEST(StripIo, ASpanTheFileCannotGiveOrTakeEndsTheTransfer) {
  const Bytes data = pattern(1000);
  int fd = file_of(data);
  Bytes memory(3000);
  // The second span runs past the end of the file; the third never comes.
  const FileSpan spans[] = {{0, 500, memory.data()}, {500, 600, memory.data() + 500}, {0, 10, memory.data() + 1100}};
  size_t done = 99;
  EXPECT_FALSE(read_spans(fd, spans, 3, &done));
  EXPECT_EQ(done, 1u);
  close(fd);
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) SV_SKIP() << "no /dev/full";
  EXPECT_FALSE(write_spans(full, spans, 3, &done));
  EXPECT_EQ(done, 0u);
  close(full);
}

TEST(StripIo, BlocksAreSetAsideForLargeOutputsOnly) {
  // The size asked for, and whether its blocks are set aside.
  const std::pair<uint64_t, bool> cases[] = {
      {kAsideFromBytes, true},
      {kAsideFromBytes - 1, false},
  };
  for (auto [bytes, aside] : cases) {
    SCOPED_TRACE(bytes);
    int fd = memfd_create("strip-io", 0);
    set_blocks_aside(fd, 4096, bytes);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the size stays as the writes make it";
    uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    if (aside) {
      EXPECT_GE(allocated, bytes);
      EXPECT_LE(allocated, in_blocks(bytes + 4096, st));
    } else {
      EXPECT_EQ(allocated, 0u);
    }
    close(fd);
  }
  // A pipe cannot: nothing happens.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  set_blocks_aside(ends[1], 0, kAsideFromBytes);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
