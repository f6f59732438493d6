// Unit tests of the block transfer routines.
#include "converter/far/rw_emm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the transfers on an in-memory file, a pipe and devices to check that the return value tells
// a whole count, the end of the file and a failure apart.
TEST(EmmRead, EndOfFileGivesZeroAndLeavesTheBlock) {
  int fd = memfd_create("emm", 0);
  Bytes data = {1, 2, 3};
  ASSERT_EQ(EmmWrite(fd, 3, data.data()), 3);
  // The write left the position at 3, where a read would already give 0.
  lseek(fd, 0, SEEK_SET);
  Bytes block(8, 0xCC);
  EXPECT_EQ(EmmRead(fd, 8, block.data()), 3) << "a shorter count means the end";
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), data);
  EXPECT_EQ(block[3], 0xCC);
  Bytes again(8, 0xCC);
  EXPECT_EQ(EmmRead(fd, 8, again.data()), 0);
  EXPECT_EQ(again, Bytes(8, 0xCC));
  close(fd);
}

TEST(EmmRead, CollectsAPieceThatArrivesInParts) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Bytes sent(100000);
  for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<unsigned char>(i * 7);
  // A pipe holds 64 KB by default on Linux, so writing all 100,000 bytes before reading would
  // block.
  std::thread writer([&] {
    // Several writes, so that the reader sees short reads before the end.
    for (size_t at = 0; at < sent.size(); at += 30000)
      EXPECT_GT(write(p[1], sent.data() + at, std::min<size_t>(30000, sent.size() - at)), 0);
    // The reader asks for 10 bytes more than are sent, so only this close, which gives the pipe
    // its end, lets EmmRead return.
    close(p[1]);
  });
  Bytes got(sent.size() + 10);
  EXPECT_EQ(EmmRead(p[0], static_cast<uint32_t>(got.size()), got.data()),
            static_cast<int64_t>(sent.size()));
  writer.join();
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
  close(p[0]);
}

TEST(EmmTransfer, FailuresAreToldFromCounts) {
  Bytes block(16, 1);
  EXPECT_EQ(EmmRead(-1, 16, block.data()), -1) << "not a file";
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_NE(EmmWrite(full, 16, block.data()), 16) << "disk full";
  close(full);
  // The device itself accepts writes; the failure comes from the read-only descriptor.
  int ro = open("/dev/null", O_RDONLY);
  EXPECT_NE(EmmWrite(ro, 16, block.data()), 16) << "not open for writing";
  close(ro);
}

}  // namespace
