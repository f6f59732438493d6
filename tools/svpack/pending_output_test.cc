// What svpack writes to when OUTPUT is no plain file: a FIFO or a device is
// written as it stands, never renamed over. (Files, standard output, modes
// and signals are checked on the program, tests/dcl/oracles.py.)
#include "tools/svpack/pending_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folder_test_support.h"

namespace {

namespace fs = std::filesystem;

using PendingOutputTest = FolderTest;

bool write_and_commit(const std::string& name, const std::string& data) {
  svpack::PendingOutput out(name);
  return out.open() && out.write(data.data(), data.size()) && out.commit();
}

TEST_F(PendingOutputTest, AFifoOrADeviceIsWrittenAsItStands) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_and_commit(path("fifo"), "packed"));
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 6);
  EXPECT_STREQ(got, "packed");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));

  // Only root may make a device; this one is a second /dev/null.
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_TRUE(write_and_commit(path("null"), "dropped"));
    EXPECT_TRUE(fs::is_character_file(path("null")));
  }
  EXPECT_EQ(names().size(), geteuid() == 0 ? 2u : 1u) << "no temporary made";
}

}  // namespace
