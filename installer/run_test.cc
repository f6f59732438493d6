#include "installer/run.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "installer/test_drives.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/host.h"

using namespace test_drives;
namespace fs = std::filesystem;

namespace {

// The run makes "demo" in lower case (new names keep the case given); the
// copies keep the diskette's upper-case names.
const std::string kHelp = "F1 shows the help of the current menu.\r\n";
const std::string kImage = std::string("II*\0", 4) + std::string(3000, '\x7F');

// A small diskette with one file of every copied group; SVHELP.HLP and
// IMAGE2.TIF are shipped packed.
void make_diskette() {
  const std::string& a = root_a();
  for (const char* name : {"INSTALL.EXE", "SVGEN.EXE", "SVVGA.SYS", "SVMAIN.MNU",
                           "SVFILTER.IPL", "SVPAL.DAT", "SVTOUR.DAT", "TOUR.DAT",
                           "SVLOGO.TIF", "IMAGE1.TIF", "IMAGE3.TIF", "DEMO.BAT"})
    write_file(a + "/" + name, std::string("contents of ") + name);
  write_file(a + "/SVHELP.HLP", pack_stored(kHelp));
  write_file(a + "/IMAGE2.TIF", pack_stored(kImage));
  write_file(a + "/SVFILE1.MSG", "SVHELP.HLP\r\n");
  write_file(a + "/SVFILE2.MSG", "IMAGE2.TIF\r\n");
  // The set-up program records how it was started.
  write_file(a + "/SCRCFG.EXE", "#!/bin/sh\necho \"$#:$(pwd)\" > SCRCFG.OUT\n");
  fs::permissions(a + "/SCRCFG.EXE", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::others_read);
}

class InstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = fresh_target("R" + std::to_string(++counter_));
    make_diskette();
    con::open_memory("");
  }
  int run(int choice) {
    InstallHandOver state{choice, 10, 7};
    return run_install(state);
  }
  std::string cwd() const {
    char buffer[dos::_MAX_PATH];
    return dos::getcwd(buffer, sizeof buffer) ? buffer : "";
  }
  std::string target_;
  static inline int counter_ = 0;
};

TEST_F(InstallRun, PackageAndDemoEndWithTheClosingNotes) {
  EXPECT_EQ(run(2), 0);

  EXPECT_EQ(read_file(target_ + "/SVHELP.HLP"), kHelp);
  EXPECT_EQ(read_file(target_ + "/SVVGA.SYS"), "contents of SVVGA.SYS");
  EXPECT_EQ(read_file(target_ + "/SVLOGO.TIF"), "contents of SVLOGO.TIF");
  EXPECT_EQ(read_file(target_ + "/demo/IMAGE2.TIF"), kImage);
  for (const char* name : {"IMAGE1.TIF", "IMAGE3.TIF", "SVTOUR.DAT", "TOUR.DAT", "DEMO.BAT"})
    EXPECT_TRUE(exists(target_ + "/demo/" + name)) << name;
  for (const char* gone : {"INSTALL.EXE", "QEF.LOG", "SVFILE1.MSG", "SVFILE2.MSG",
                           "TEST.EXT", "demo/QEF.LOG", "demo/TEST.EXT"})
    for (const std::string& spelling : {std::string(gone), [&] {
           std::string lower = gone;
           for (char& c : lower) c = static_cast<char>(std::tolower(c));
           return lower;
         }()})
      EXPECT_FALSE(exists(target_ + "/" + spelling)) << spelling;

  // The set-up program ran in the installation directory with no arguments.
  EXPECT_EQ(read_file(target_ + "/SCRCFG.OUT"), "0:" + fs::canonical(target_).string() + "\n");
  EXPECT_EQ(cwd(), "C:\\R" + std::to_string(counter_));

  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(screen_row(2),
            "    The program has been installed. If, in SCRCFG, you chose option 1 -");
  EXPECT_EQ(screen_row(20), "    Guides for further information.");
  EXPECT_EQ(con::cell(2, 5).attr & 0x0F, 2);
  EXPECT_EQ(con::_gettextcolor(), 7);
}

// Reads the screen at the moment a file is opened: the loading lines show
// only while the copies run.
class WatchingHost : public dos::Host {
 public:
  std::string watched;
  std::function<void()> look;
  int open(const std::string& path, int flags, int mode) override {
    // The copy's source on A:, not its target of the same name.
    if (path.starts_with(root_a()) && path.ends_with("/" + watched) && look) look();
    return Host::open(path, flags, mode);
  }
};

TEST_F(InstallRun, LoadingLinesShowWhileCopying) {
  // Look when the last package copy opens SVLOGO.TIF, then when the first
  // demo copy opens IMAGE1.TIF.
  WatchingHost host;
  std::vector<std::string> rows;
  std::vector<con::Cell> cells;
  host.watched = "SVLOGO.TIF";
  host.look = [&] {
    const int row = host.watched == "SVLOGO.TIF" ? 11 : 4;  // 11: below the hand-over row
    rows.push_back(screen_row(row));
    cells.push_back(con::cell(row, 20));
    if (host.watched == "SVLOGO.TIF") rows.push_back(screen_row(2)), host.watched = "IMAGE1.TIF";
  };
  dos::set_host(&host);
  EXPECT_EQ(run(2), 0);
  dos::set_host(nullptr);

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::string(19, ' ') + "Loading Solvane Studio ......");
  EXPECT_EQ(rows[1], "");  // no box yet
  EXPECT_EQ(rows[2], std::string(19, ' ') + "Loading DEMO.......");
  for (const con::Cell& cell : cells) EXPECT_EQ(cell.attr & 0x8F, 0x80 | 3);  // blinking cyan
}

// A disk that fills up while one file is written.
class FullDiskHost : public dos::Host {
 public:
  std::string full_at;  // host path whose creation fails
  int open(const std::string& path, int flags, int mode) override {
    if ((flags & O_CREAT) && path == full_at) return errno = ENOSPC, -1;
    return Host::open(path, flags, mode);
  }
};

TEST_F(InstallRun, CopyThatStopsHalfWayNamesWhatIsMissing) {
  write_file(root_a() + "/SVSVGA.SYS", "second driver");
  FullDiskHost host;
  host.full_at = target_ + "/SVSVGA.SYS";
  dos::set_host(&host);
  EXPECT_EQ(run(1), 2);
  dos::set_host(nullptr);
  EXPECT_EQ(screen_row(7), "        copy a:\\*.sys >> qef.log");
  // The copy stops at the file it cannot write; SVVGA.SYS comes after it.
  EXPECT_EQ(screen_row(8), "        Not copied: SVSVGA.SYS, SVVGA.SYS");
}

TEST_F(InstallRun, PackageAloneKeepsTheDemoList) {
  EXPECT_EQ(run(1), 0);
  EXPECT_FALSE(exists(target_ + "/demo"));
  EXPECT_EQ(read_file(target_ + "/SVFILE2.MSG"), "IMAGE2.TIF\r\n");
  EXPECT_EQ(read_file(target_ + "/SVHELP.HLP"), kHelp);
}

TEST_F(InstallRun, MissingSetUpProgramIsNoFailure) {
  fs::remove(root_a() + "/SCRCFG.EXE");
  EXPECT_EQ(run(2), 0);
  EXPECT_EQ(screen_row(7), "    the program, typing SCRCFG and pressing <RETURN>.");
}

// A failed step: no success box, no set-up program, the step named on the
// screen, its own exit code, and the installation directory current.
TEST_F(InstallRun, FailedStepIsNamedAndEndsWithItsCode) {
  struct Case {
    const char* what;
    int choice;
    std::function<void()> damage;
    int exit_code;
    std::string step, reason;
  };
  const std::string& a = root_a();
  const Case cases[] = {
      {"no *.ipl file", 1, [&] { fs::remove(a + "/SVFILTER.IPL"); }, 2,
       "copy a:\\*.ipl >> qef.log", "No file on the diskette matches a:\\*.ipl."},
      {"no tour.dat in the demo group", 2, [&] { fs::remove(a + "/TOUR.DAT"); }, 2,
       "copy a:\\tour.dat  >> qef.log", "No file on the diskette matches a:\\tour.dat."},
      {"damaged packed help", 1, [&] { write_file(a + "/SVHELP.HLP", std::string("\x00\x09garbage", 9)); }, 3,
       "unpacking the files named in svfile1.msg", "Not unpacked: SVHELP.HLP"},
      {"list names a missing file", 2, [&] { write_file(a + "/SVFILE2.MSG", "NONE.TIF"); }, 3,
       "unpacking the files named in ..\\svfile2.msg", "Not unpacked: NONE.TIF"},
      {"demo is a plain file", 2, [&] { write_file(target_ + "/demo", "x"); }, 4,
       "making the directory DEMO", "The directory could not be made or entered."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++) SetUp();
    c.damage();
    EXPECT_EQ(run(c.choice), c.exit_code);
    EXPECT_EQ(screen_row(2), "              \xB3  SOLVANE STUDIO is not properly installed !  \xB3");
    EXPECT_EQ(con::cell(2, 15).attr & 0x0F, 4);
    EXPECT_EQ(screen_row(7), "        " + c.step);
    EXPECT_EQ(screen_row(8), "        " + c.reason);
    EXPECT_FALSE(exists(target_ + "/SCRCFG.OUT"));
    EXPECT_FALSE(exists(target_ + "/INSTALL.EXE"));
    EXPECT_FALSE(exists(target_ + "/QEF.LOG"));
    EXPECT_FALSE(exists(target_ + "/demo/QEF.LOG"));
    EXPECT_EQ(cwd(), "C:\\R" + std::to_string(counter_));
  }
}

}  // namespace
