// The output's name: the input under any name, links, and the kinds of
// names that cannot take a replacement. What a replacement does (commit,
// failure, permissions, fatal signals) is platform/replace_file_test.cc's.
#include "converter/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/folder_test_support.h"

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    put("input", "the input");
    ASSERT_EQ(stat(path("input").c_str(), &input_), 0);
  }

  static void write(const OutputFile& out, const std::string& s) {
    ASSERT_EQ(::write(out.fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  struct stat input_ {};
};

TEST_F(OutputFileTest, TheInputUnderAnyNameIsRefusedBeforeAnythingIsMade) {
  fs::create_hard_link(path("input"), path("hard"));
  fs::create_symlink("input", path("soft"));
  fs::create_symlink("soft", path("soft2"));
  std::set<std::string> before = names();
  for (const char* name : {"input", "hard", "soft", "soft2"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    EXPECT_EQ(out.open(path(name).c_str(), input_), OutputFile::Opened::kSameFile);
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(content("input"), "the input");
}

TEST_F(OutputFileTest, ALinkLeadsToTheFileToReplace) {
  fs::create_directories(dir_ / "sub");
  put("sub/target", "old");
  fs::create_symlink("sub/target", path("link"));
  fs::create_symlink("sub/missing", path("dangling"));
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    ASSERT_EQ(out.open(path(name).c_str(), input_), OutputFile::Opened::kOk);
    write(out, name);
    ASSERT_TRUE(out.commit());
    EXPECT_TRUE(fs::is_symlink(path(name))) << "the link stays a link";
    EXPECT_EQ(content(name), name);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"input", "sub", "link", "dangling"}));
  fs::create_symlink("loop", path("loop"));
  OutputFile out;
  EXPECT_EQ(out.open(path("loop").c_str(), input_), OutputFile::Opened::kNotCreated);
}

TEST_F(OutputFileTest, NamesThatCannotTakeAReplacement) {
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // /proc takes no new file, even from root: a folder without room for the
  // temporary, whose file is not written in place either. Each refusal
  // says why, and what the system said where a call failed.
  struct Refused {
    std::string name;
    std::string why;
    int error;
  };
  std::vector<Refused> refused = {
      {path("folder"), "is a directory", 0},
      {path("fifo"), "is a FIFO, which cannot be written at offsets as a TIFF file needs (use '-' for a pipe)", 0},
      {path("no/such/folder/out"), "cannot be created", ENOENT},
      {path("input/below"), "cannot be reached", ENOTDIR},
      {"/proc/version", "", 0},  // not writable, or no temporary: as the user is root or not
      {"", "cannot be created", ENOENT}};
  // Root may write any file and create one in any folder but /proc's.
  if (geteuid() != 0) {
    put("read-only", "kept");
    ASSERT_EQ(chmod(path("read-only").c_str(), 0444), 0);
    refused.push_back({path("read-only"), "is not writable", EACCES});
    // A file that may be written, in a folder that takes no new one.
    fs::create_directories(dir_ / "locked");
    put("locked/file", "kept");
    ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
    refused.push_back({path("locked/file"), "cannot be replaced: no new file can be made in its folder", EACCES});
  }
  std::set<std::string> before = names();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    OutputFile out;
    EXPECT_EQ(out.open(r.name.c_str(), input_), OutputFile::Opened::kNotCreated);
    EXPECT_STREQ(out.refusal_folder(), "");
    if (r.why.empty()) continue;
    EXPECT_EQ(out.refusal(), r.why);
    EXPECT_EQ(out.error(), r.error);
  }
  EXPECT_EQ(names(), before);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  if (geteuid() != 0) {
    EXPECT_EQ(content("locked/file"), "kept");
    ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
  }

  // A device has nothing to replace: it is written as it is.
  OutputFile out;
  ASSERT_EQ(out.open("/dev/null", input_), OutputFile::Opened::kOk);
  write(out, "dropped");
  EXPECT_TRUE(out.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Standard output as the output, made a file here for the test: nothing
// reaches it before commit(), all of it after; the input itself is refused.
TEST_F(OutputFileTest, StandardOutputTakesTheContentOnlyAtCommit) {
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int file = ::open(path("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  std::string big(3 << 20, 'x');  // several of the copy's pieces
  big += "end";
  {
    OutputFile out;
    ASSERT_EQ(out.open_standard_output(input_), OutputFile::Opened::kOk);
    write(out, big);
    EXPECT_EQ(content("stdout"), "");
    EXPECT_TRUE(out.commit());
  }
  EXPECT_EQ(content("stdout"), big);
  struct stat st {};
  ASSERT_EQ(fstat(file, &st), 0);
  OutputFile same;
  EXPECT_EQ(same.open_standard_output(st), OutputFile::Opened::kSameFile);
  ASSERT_EQ(dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
  close(saved);
  close(file);
}

}  // namespace
