// The driver's strip transfer: the read window gives the file's bytes
// whatever the order of the requests, and the write buffer puts every byte
// at its place, when memory is short too.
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

struct BudgetGuard {
  explicit BudgetGuard(int64_t paragraphs) { far_mem_set_budget(paragraphs); }
  ~BudgetGuard() { far_mem_set_budget(-1); }
};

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

TEST(ReadWindow, GivesTheFilesBytesInAnyOrder) {
  const Bytes data = pattern(3 * kStripIoBytes + 1000);
  const uint64_t size = data.size();
  // Front to back, repeated, backwards, across the read-ahead's end,
  // larger than a read-ahead, the last byte, and nothing at the end.
  const std::pair<uint64_t, uint64_t> requests[] = {
      {0, 8192},       {8192, 8192},        {8192, 100},          {kStripIoBytes - 10, 20},
      {5000, 3000},    {0, 2 * kStripIoBytes + 7}, {size - 1, 1}, {100, 0}, {size, 0},
      {size - 9000, 9000}, {3, 5}};
  // With 64 KiB of memory there is no read-ahead: each request is read
  // as it is (the larger ones are left out then).
  for (int64_t budget : {int64_t{-1}, int64_t{4096}}) {
    BudgetGuard guard(budget);
    int fd = file_of(data);
    ReadWindow w(fd, size);
    for (auto [offset, count] : requests) {
      if (budget >= 0 && count > 65536) continue;
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(count) + " budget " +
                   std::to_string(budget));
      FarPtr at = nullptr;
      ASSERT_EQ(w.get(offset, count, &at), StripIo::kOk);
      EXPECT_EQ(std::memcmp(at, data.data() + offset, count), 0);
    }
    close(fd);
  }
}

TEST(ReadWindow, RefusesWhatIsNotInTheFile) {
  const Bytes data = pattern(5000);
  int fd = file_of(data);
  ReadWindow w(fd, data.size());
  FarPtr at = nullptr;
  EXPECT_EQ(w.get(4000, 1001, &at), StripIo::kFailed);
  EXPECT_EQ(w.get(5001, 0, &at), StripIo::kFailed);
  EXPECT_EQ(w.get(UINT64_MAX, 2, &at), StripIo::kFailed) << "no wrap-around";
  {
    BudgetGuard none(0);
    EXPECT_EQ(w.get(0, 10, &at), StripIo::kNoMemory);
  }
  EXPECT_EQ(w.get(0, 10, &at), StripIo::kOk);
  close(fd);
}

TEST(WriteBuffer, PutsEveryByteAtItsPlace) {
  const Bytes data = pattern(3 * kStripIoBytes);
  // Pieces small and large, one larger than the buffer.
  const uint64_t pieces[] = {1, 8192, 0, kStripIoBytes - 100, 300, kStripIoBytes + 17, 9000};
  int fd = memfd_create("strip-io", 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  WriteBuffer out(fd, 100);
  uint64_t total = 0;
  for (uint64_t n : pieces) total += n;
  out.will_write(total);
  uint64_t done = 0;
  for (uint64_t n : pieces) {
    ASSERT_EQ(out.position(), 100 + done);
    FarPtr at = nullptr;
    ASSERT_EQ(out.reserve(n + 50, &at), StripIo::kOk);  // more room than is used
    std::memcpy(at, data.data() + done, n);
    out.commit(n);
    done += n;
  }
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(out.position(), 100 + done);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 100 + done) << "blocks set aside add no bytes";
  EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, in_blocks(100 + done, st))
      << "nor blocks past the end";
  Bytes back(done);
  ASSERT_EQ(pread(fd, back.data(), done, 100), static_cast<ssize_t>(done));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  close(fd);
}

TEST(WriteBuffer, SetsBlocksAsideAheadOfItsWritesUpToTheEndItWasTold) {
  const uint64_t mb = kStripIoBytes;
  // The output's size; what is set aside once the first megabyte goes out.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {40 * mb, mb + kAsideBytes},  // a window ahead of the writes
      {3 * mb, 3 * mb},             // not past the end
  };
  for (auto [total, aside] : cases) {
    SCOPED_TRACE(total);
    int fd = memfd_create("strip-io", 0);
    WriteBuffer out(fd, 0);
    out.will_write(total);
    FarPtr at = nullptr;
    ASSERT_EQ(out.reserve(mb, &at), StripIo::kOk);
    std::memset(at, 7, mb);
    out.commit(mb);
    ASSERT_TRUE(out.flush());
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), mb);
    uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    EXPECT_GE(allocated, aside);
    EXPECT_LE(allocated, in_blocks(aside, st));
    close(fd);
  }
}

TEST(WriteBuffer, AFileThatCannotSetBlocksAsideIsWrittenAsWell) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const Bytes data = pattern(3000);
  {
    WriteBuffer out(ends[1], 0);
    out.will_write(data.size());
    for (int piece = 0; piece < 3; ++piece) {
      FarPtr at = nullptr;
      ASSERT_EQ(out.reserve(1000, &at), StripIo::kOk);
      std::memcpy(at, data.data() + 1000 * piece, 1000);
      out.commit(1000);
      ASSERT_TRUE(out.flush());
    }
  }
  close(ends[1]);
  Bytes back(4000);
  EXPECT_EQ(read(ends[0], back.data(), back.size()), 3000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  close(ends[0]);
}

TEST(WriteBuffer, AFailedWriteIsReported) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) SV_SKIP() << "no /dev/full";
  WriteBuffer out(fd, 0);
  FarPtr at = nullptr;
  ASSERT_EQ(out.reserve(1000, &at), StripIo::kOk);
  out.commit(1000);
  EXPECT_EQ(out.reserve(kStripIoBytes, &at), StripIo::kFailed) << "what was held cannot go out";
  EXPECT_FALSE(out.flush());
  close(fd);
}

}  // namespace
