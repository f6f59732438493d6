// The one door of every write: each DOS call that writes a file reaches it
// (a new file beside the name, renamed into place, flushed when it
// replaces one), what DOS refuses is refused before anything is made, and
// a write that does not end well leaves the name as it was.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <vector>

#include "platform/dos/drives_test_support.h"

namespace {

using dos_test::Drives;
namespace fs = std::filesystem;

// A host that records the calls that make, flush and rename files, with
// paths below C: and the process id in a temporary's name left out.
struct RecordingHost : dos::Host {
  std::string c;
  std::vector<std::string> calls;
  std::map<int, std::string> opened;  // the path of each descriptor
  std::function<int(const std::string& call)> fail;  // errno to fail a call with, or 0

  std::string shown(const std::string& path) const {
    std::string p = path.starts_with(c) ? path.substr(c.size()) : path;
    return std::regex_replace(p.empty() ? "/" : p, std::regex("-" + std::to_string(getpid())), "-PID");
  }
  int refuse(const std::string& call) {
    calls.push_back(call);
    const int error = fail ? fail(call) : 0;
    if (error) errno = error;
    return error;
  }
  int open(const std::string& path, int flags, int mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) {
      if (refuse("make " + shown(path))) return -1;
    }
    const int fd = Host::open(path, flags, mode);
    if (fd >= 0) opened[fd] = path;
    return fd;
  }
  ssize_t write(int fd, const void* buffer, size_t size) override {
    const int error = fail ? fail("write " + shown(opened[fd])) : 0;
    if (error) return errno = error, -1;
    return Host::write(fd, buffer, size);
  }
  int fsync(int fd) override {
    if (refuse("flush " + shown(opened[fd]))) return -1;
    return Host::fsync(fd);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (refuse("rename " + shown(from) + " " + shown(to))) return -1;
    return Host::rename(from, to);
  }
};

class DosWrites : public Drives {
 protected:
  void SetUp() override {
    Drives::SetUp();
    host.c = c;
    dos::set_output([](std::string_view) {});
    write(a + "/X.DAT", "from the diskette");
  }
  RecordingHost host;
};

// Each way the programs write a file, on C:\X.DAT, and what the name holds
// afterwards when it held "old" before and when it was new.
struct WriteCall {
  const char* what;
  std::function<bool()> write;
  std::string replaced, made;
};

bool through_handle(int fd, const char* bytes) {
  return fd >= 0 && ::write(fd, bytes, std::strlen(bytes)) == ssize_t(std::strlen(bytes)) &&
         dos::close(fd) == 0;
}

bool through_stream(FILE* stream, const char* bytes) {
  return stream && std::fputs(bytes, stream) >= 0 && dos::fclose(stream) == 0;
}

const std::string kNoMatch = "File not found - A:\\NONE\r\n        0 file(s) copied\r\n";
const std::string kCopied = "from the diskette";

const WriteCall kWrites[] = {
    {"copy", [] { return dos::system("copy a:\\x.dat") == 0; }, kCopied, kCopied},
    {"copy onto a name", [] { return dos::system("copy a:\\x.dat c:\\X.DAT") == 0; }, kCopied,
     kCopied},
    {"> redirection", [] { return dos::system("copy a:\\none > X.DAT") == 0; }, kNoMatch, kNoMatch},
    {">> redirection", [] { return dos::system("copy a:\\none >> X.DAT") == 0; }, "old" + kNoMatch,
     kNoMatch},
    {"creat", [] { return through_handle(dos::creat("X.DAT"), "new"); }, "new", "new"},
    {"open to empty",
     [] { return through_handle(dos::open("X.DAT", O_WRONLY | O_CREAT | O_TRUNC), "new"); }, "new",
     "new"},
    {"open to append",
     [] { return through_handle(dos::open("X.DAT", O_WRONLY | O_CREAT | O_APPEND), "+"); }, "old+",
     "+"},
    {"open to change", [] { return through_handle(dos::open("X.DAT", O_RDWR | O_CREAT), "O"); }, "Old",
     "O"},
    {"fopen w (the display set-up's settings)",
     [] { return through_stream(dos::fopen("X.DAT", "wb"), "new"); }, "new", "new"},
    {"fopen a", [] { return through_stream(dos::fopen("X.DAT", "a"), "+"); }, "old+", "+"},
    {"fopen w+", [] { return through_stream(dos::fopen("X.DAT", "w+"), "new"); }, "new", "new"},
};

TEST_F(DosWrites, EveryWriteCallMakesANewFileBesideTheNameAndRenamesIt) {
  for (bool existed : {false, true}) {
    for (const WriteCall& k : kWrites) {
      SCOPED_TRACE(std::string(k.what) + (existed ? ", replacing a file" : ", a new name"));
      fs::remove(c + "/X.DAT");
      if (existed) write(c + "/X.DAT", "old");
      host.calls.clear();
      dos::set_host(&host);
      EXPECT_TRUE(k.write());
      dos::set_host(nullptr);
      EXPECT_EQ(read(c + "/X.DAT"), existed ? k.replaced : k.made);
      // The new file is made beside the name and takes it; a replaced
      // file's new content is flushed before the rename, the folder after.
      std::vector<std::string> want = {"make /.dos-PID.tmp"};
      if (existed) want.push_back("flush /.dos-PID.tmp");
      want.push_back("rename /.dos-PID.tmp /X.DAT");
      if (existed) want.push_back("flush /");
      EXPECT_EQ(host.calls, want);
      EXPECT_EQ(std::distance(fs::directory_iterator(c), fs::directory_iterator()), 1);
    }
  }
  // Changing a file in place (r+) starts from its content.
  write(c + "/X.DAT", "old");
  EXPECT_TRUE(through_stream(dos::fopen("X.DAT", "r+"), "O"));
  EXPECT_EQ(read(c + "/X.DAT"), "Old");
}

TEST_F(DosWrites, ACreateNewHoldsItsNameAtOnceAndTakesNoEntry) {
  // The unpacker's temporary file and the copy log: made at their names,
  // never over an entry, a link included.
  fs::create_symlink(base + "/nowhere", c + "/TEST.EXT");
  dos::set_host(&host);
  std::string name = "TEST.EXT";
  const int fd = dos::creat_new(name);
  dos::set_host(nullptr);
  EXPECT_EQ(name, "TEST1.EXT");
  EXPECT_TRUE(through_handle(fd, "unpacked"));
  EXPECT_EQ(host.calls, std::vector<std::string>{"make /TEST1.EXT"});
  EXPECT_EQ(read(c + "/TEST1.EXT"), "unpacked");
  EXPECT_TRUE(fs::is_symlink(c + "/TEST.EXT"));
  EXPECT_FALSE(fs::exists(base + "/nowhere"));
}

// What DOS refuses is refused before anything is made; so is a folder that
// has come to lead off the drive.
TEST_F(DosWrites, RefusalsComeBeforeAnythingIsMade) {
  struct OffTheDrive : RecordingHost {
    std::string realpath(const std::string& path) override {
      return path.starts_with(c) ? "/elsewhere" : Host::realpath(path);
    }
  };
  write(c + "/LOCKED.DAT", "locked");
  fs::permissions(c + "/LOCKED.DAT", fs::perms::owner_read);
  fs::create_directories(c + "/DIR");
  struct Case {
    const char* what;
    std::function<int()> open;
    int error;
  };
  const Case cases[] = {
      {"a read-only file", [] { return dos::open("LOCKED.DAT", O_WRONLY | O_TRUNC); }, EACCES},
      {"a read-only file, appended to", [] { return dos::open("LOCKED.DAT", O_WRONLY | O_APPEND); },
       EACCES},
      {"a read-only file by a stream", [] { return dos::fopen("LOCKED.DAT", "w") ? 0 : -1; }, EACCES},
      {"a directory", [] { return dos::open("DIR", O_WRONLY | O_CREAT); }, EACCES},
      {"nothing to change", [] { return dos::open("NONE.DAT", O_RDWR); }, ENOENT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host.calls.clear();
    dos::set_host(&host);
    EXPECT_EQ(k.open(), -1);
    EXPECT_EQ(errno, k.error);
    dos::set_host(nullptr);
    EXPECT_EQ(host.calls, std::vector<std::string>{});
  }
  OffTheDrive off;
  off.c = c;
  dos::set_host(&off);
  EXPECT_EQ(dos::creat("NEW.DAT"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::system("copy a:\\x.dat"), 0);
  dos::set_host(nullptr);
  EXPECT_EQ(off.calls, std::vector<std::string>{});
  EXPECT_EQ(read(c + "/LOCKED.DAT"), "locked");
  EXPECT_EQ(std::distance(fs::directory_iterator(c), fs::directory_iterator()), 2);
}

// A write that fails, a flush or a rename that fails: the name keeps its
// old file, and no new file is left beside it.
TEST_F(DosWrites, AWriteThatDoesNotEndWellLeavesTheOldFile) {
  struct Case {
    const char* what;
    const char* failing;  // the call that fails, with ENOSPC
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"no room for the old content", "write /.dos-PID.tmp",
       [] { return dos::system("copy a:\\none >> X.DAT") == 0; }},
      {"no room for the copy", "write /.dos-PID.tmp",
       [] { return dos::run_command("copy a:\\x.dat").copy.copied == 1; }},
      {"the flush fails", "flush /.dos-PID.tmp",
       [] { return through_handle(dos::creat("X.DAT"), "new"); }},
      {"the rename fails", "rename /.dos-PID.tmp /X.DAT",
       [] { return through_stream(dos::fopen("X.DAT", "w"), "new"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write(c + "/X.DAT", "old");
    host.fail = [&](const std::string& call) { return call == k.failing ? ENOSPC : 0; };
    dos::set_host(&host);
    EXPECT_FALSE(k.write());
    dos::set_host(nullptr);
    EXPECT_EQ(read(c + "/X.DAT"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(c), fs::directory_iterator()), 1);
  }
}

// A program that ends with a handle still open leaves the old file, and
// no new file beside it.
TEST_F(DosWrites, AHandleNeverClosedLeavesTheOldFile) {
  write(c + "/X.DAT", "old");
  const pid_t child = fork();
  if (child == 0) {
    const int fd = dos::creat("X.DAT");
    std::exit(fd >= 0 && ::write(fd, "new", 3) == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(c + "/X.DAT"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(c), fs::directory_iterator()), 1);
}

}  // namespace
