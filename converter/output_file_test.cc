// The output written beside its name: what the name holds before, after a
// commit and after a failure, the kinds of names, and the fatal signals.
#include "converter/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("output_file_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put("input", "the input");
    ASSERT_EQ(stat(path("input").c_str(), &input_), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string content(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.insert(e.path().filename().string());
    return n;
  }
  static void write(const OutputFile& out, const std::string& s) {
    ASSERT_EQ(::write(out.fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  static std::string temp_name() { return "qeflzw-" + std::to_string(getpid()) + ".tmp"; }

  fs::path dir_;
  struct stat input_ {};
};

TEST_F(OutputFileTest, TheNameTakesTheNewContentOnlyOnCommit) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new name");
    if (existed) put("out", "old content, longer than the new");
    std::set<std::string> before = names();
    OutputFile out;
    ASSERT_EQ(out.open(path("out").c_str(), input_), OutputFile::Opened::kOk);
    write(out, "new");
    // Meanwhile the content goes to the temporary beside the name.
    std::set<std::string> during = before;
    during.insert(temp_name());
    EXPECT_EQ(names(), during);
    EXPECT_EQ(content("out"), existed ? "old content, longer than the new" : "");
    ASSERT_TRUE(out.commit());
    before.insert("out");
    EXPECT_EQ(names(), before);
    EXPECT_EQ(content("out"), "new");
  }
}

TEST_F(OutputFileTest, WithoutACommitTheOldFileStaysOrNoneIsMade) {
  {
    OutputFile out;
    ASSERT_EQ(out.open(path("new").c_str(), input_), OutputFile::Opened::kOk);
    write(out, "half an image");
  }
  EXPECT_FALSE(fs::exists(path("new")));
  put("old", "the old image");
  {
    OutputFile out;
    ASSERT_EQ(out.open(path("old").c_str(), input_), OutputFile::Opened::kOk);
    write(out, "half");
  }
  EXPECT_EQ(content("old"), "the old image");
  EXPECT_EQ(names(), (std::set<std::string>{"input", "old"}));
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissionBits) {
  for (mode_t mode : {0640, 0604, 0600, 0755}) {
    SCOPED_TRACE(mode);
    put("out", "old");
    ASSERT_EQ(chmod(path("out").c_str(), mode), 0);
    OutputFile out;
    ASSERT_EQ(out.open(path("out").c_str(), input_), OutputFile::Opened::kOk);
    write(out, "new");
    ASSERT_TRUE(out.commit());
    struct stat st {};
    ASSERT_EQ(stat(path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(content("out"), "new");
  }
  // A new file gets what a plain create gives.
  mode_t mask = umask(0);
  umask(mask);
  OutputFile out;
  ASSERT_EQ(out.open(path("fresh").c_str(), input_), OutputFile::Opened::kOk);
  ASSERT_TRUE(out.commit());
  struct stat st {};
  ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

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
  // temporary, whose file is not written in place either.
  std::vector<std::string> refused = {path("folder"), path("fifo"), path("no/such/folder/out"),
                                      "/proc/version", ""};
  // Root may write any file and create one in any folder but /proc's.
  if (geteuid() != 0) {
    put("read-only", "kept");
    ASSERT_EQ(chmod(path("read-only").c_str(), 0444), 0);
    refused.push_back(path("read-only"));
    // A file that may be written, in a folder that takes no new one.
    fs::create_directories(dir_ / "locked");
    put("locked/file", "kept");
    ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
    refused.push_back(path("locked/file"));
  }
  std::set<std::string> before = names();
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    OutputFile out;
    EXPECT_EQ(out.open(name.c_str(), input_), OutputFile::Opened::kNotCreated);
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

TEST_F(OutputFileTest, ATakenTemporaryNameIsLeftAlone) {
  put(temp_name(), "someone else's");
  OutputFile out;
  ASSERT_EQ(out.open(path("out").c_str(), input_), OutputFile::Opened::kOk);
  EXPECT_TRUE(fs::exists(path("qeflzw-" + std::to_string(getpid()) + "-1.tmp")));
  write(out, "new");
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(content(temp_name()), "someone else's");
  EXPECT_EQ(content("out"), "new");
}

// In a child process: opens "out" over the old file, writes, and raises
// `sig`, which it first sets to be ignored or to its default action (the
// test may run as a background job, which ignores SIGINT). The child then
// commits and exits 0 if it is still alive.
int child_status(const std::string& out_path, const struct stat& input, int sig, bool ignored) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(sig, ignored ? SIG_IGN : SIG_DFL);
    OutputFile out;
    if (out.open(out_path.c_str(), input) != OutputFile::Opened::kOk) _exit(3);
    if (::write(out.fd(), "new", 3) != 3) _exit(4);
    raise(sig);
    _exit(out.commit() ? 0 : 5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(OutputFileTest, AFatalSignalRemovesTheTemporaryAndEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    put("out", "old");
    int status = child_status(path("out"), input_, sig, false);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(content("out"), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"input", "out"}));

    // Ignored before the run (nohup, a background job): still ignored.
    int ignored = child_status(path("out"), input_, sig, true);
    ASSERT_TRUE(WIFEXITED(ignored));
    EXPECT_EQ(WEXITSTATUS(ignored), 0);
    EXPECT_EQ(content("out"), "new");
  }
}

}  // namespace
