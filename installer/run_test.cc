#include "installer/run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <gtest/gtest.h>

#include "installer/installer_test_support.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/host.h"

using namespace installer_test;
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
    console.open_memory("");
  }
  int run(int choice) {
    InstallHandOver state{choice, 10, 7};
    return run_install(console, state);
  }
  std::string cwd() const {
    char buffer[dos::_MAX_PATH];
    return dos::getcwd(buffer, sizeof buffer) ? buffer : "";
  }
  // The target takes no new file: creates in it fail with `error`.
  void no_new_files(FaultyHost& host, int error) const {
    host.open_error = [this, error](const std::string& path, int flags) {
      return path.starts_with(target_ + "/") && (flags & O_CREAT) ? error : 0;
    };
  }
  // The screen rows of this test's console.
  std::string screen_row(int row) const { return installer_test::screen_row(console, row); }

  con::Console console;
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
  EXPECT_EQ(console.cell(2, 5).attr & 0x0F, 2);
  EXPECT_EQ(console._gettextcolor(), 7);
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
    cells.push_back(console.cell(row, 20));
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
// screen with the side at fault (the diskette, or the target with its
// path) and advice that fits it, its own exit code, and the installation
// directory current.
TEST_F(InstallRun, FailedStepNamesTheSideAtFault) {
  const std::string diskette = "Check the diskette in drive A: and run INSTALL again.";
  const std::string room = "Free some space on the target drive, then run INSTALL again.";
  const std::string writable = "Make the target directory writable, then run INSTALL again.";
  const std::string move = "Move or rename what is in the way, then run INSTALL again.";
  struct Case {
    const char* what;
    int choice;
    std::function<void(FaultyHost&)> damage;
    int exit_code;
    std::string step, reason, advice;
  };
  const std::string& a = root_a();
  const std::string here = "C:\\R";  // the target's number follows
  // A full disk: writes to the files `which` picks fail.
  auto full = [&](std::function<bool(const std::string&)> which) {
    return [which](FaultyHost& host) {
      host.write_error = [which](const std::string& path) { return which(path) ? ENOSPC : 0; };
    };
  };
  auto in_target = [&](const std::string& path) { return path.starts_with(target_ + "/"); };
  const Case cases[] = {
      // The diskette's side.
      {"no *.ipl file", 1, [&](FaultyHost&) { fs::remove(a + "/SVFILTER.IPL"); }, 2,
       "copy a:\\*.ipl >> qef.log", "No file on the diskette matches a:\\*.ipl.", diskette},
      {"no tour.dat in the demo group", 2, [&](FaultyHost&) { fs::remove(a + "/TOUR.DAT"); }, 2,
       "copy a:\\tour.dat  >> qef.log", "No file on the diskette matches a:\\tour.dat.", diskette},
      {"unreadable file on the diskette", 1,
       [&](FaultyHost& host) {
         host.read_error = [&](const std::string& path) {
           return path == a + "/SVPAL.DAT" ? EIO : 0;
         };
       },
       2, "copy a:\\*.dat >> qef.log", "A:\\SVPAL.DAT could not be read from the diskette.",
       diskette},
      {"damaged packed help", 1,
       [&](FaultyHost&) { write_file(a + "/SVHELP.HLP", std::string("\x00\x09garbage", 9)); }, 3,
       "unpacking the files named in svfile1.msg", "SVHELP.HLP is damaged on the diskette.",
       diskette},
      {"list names a missing file", 2, [&](FaultyHost&) { write_file(a + "/SVFILE2.MSG", "NONE.TIF"); },
       3, "unpacking the files named in ..\\svfile2.msg",
       "NONE.TIF, named in the list, is not on the diskette.", diskette},
      {"list names a file on the diskette", 1,
       [&](FaultyHost&) { write_file(a + "/SVFILE1.MSG", "SVHELP.HLP A:\\SVMAIN.MNU"); }, 3,
       "unpacking the files named in svfile1.msg",
       "The diskette's list names A:\\SVMAIN.MNU, not a file of the target.", diskette},
      // The target's side, with its path.
      {"full target", 1, full(in_target), 2, "copy a:\\*.exe >> qef.log",
       "The target @ is full: INSTALL.EXE could not be written.", room},
      {"full when the log is written", 1,
       full([&](const std::string& path) {
         // The log's new file, made by its redirection before any copy's
         // (platform/dos/writes.h), under the first temporary name.
         return path == target_ + "/.dos-" + std::to_string(getpid()) + ".tmp";
       }),
       2,
       "copy a:\\*.exe >> qef.log", "The target @ is full: its log qef.log could not be written.",
       room},
      {"no room for a new file", 1, [&](FaultyHost& host) { no_new_files(host, ENOSPC); }, 2,
       "copy a:\\*.exe >> qef.log", "The target @ is full: qef.log could not be made.", room},
      {"read-only target", 1, [&](FaultyHost& host) { no_new_files(host, EACCES); }, 2, "copy a:\\*.exe >> qef.log", "The target @ is read-only: qef.log could not be made.",
       writable},
      {"read-only file of a package name", 1,
       [&](FaultyHost&) {
         write_file(target_ + "/SVMAIN.MNU", "the user's");
         fs::permissions(target_ + "/SVMAIN.MNU", fs::perms::owner_read);
       },
       2, "copy a:\\*.mnu >> qef.log", "The target holds a read-only file @\\SVMAIN.MNU.",
       writable},
      {"folder of a package name", 1, [&](FaultyHost&) { fs::create_directory(target_ + "/SVMAIN.MNU"); },
       2, "copy a:\\*.mnu >> qef.log", "The target holds a directory @\\SVMAIN.MNU in the way.",
       move},
      {"demo is a plain file", 2, [&](FaultyHost&) { write_file(target_ + "/DEMO", "x"); }, 4,
       "making the directory DEMO", "The target holds a file @\\DEMO in the way.", move},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++) SetUp();
    FaultyHost host;
    c.damage(host);
    dos::set_host(&host);
    const int code = run(c.choice);
    dos::set_host(nullptr);
    EXPECT_EQ(code, c.exit_code);
    std::string reason = c.reason;
    if (size_t at = reason.find('@'); at != std::string::npos)
      reason.replace(at, 1, here + std::to_string(counter_));
    EXPECT_EQ(screen_row(2), "              \xB3  SOLVANE STUDIO is not properly installed !  \xB3");
    EXPECT_EQ(console.cell(2, 15).attr & 0x0F, 4);
    EXPECT_EQ(screen_row(5), "    The installation stopped at this step:");
    EXPECT_EQ(screen_row(7), "        " + c.step);
    EXPECT_EQ(screen_row(8), "        " + reason);
    EXPECT_EQ(screen_row(11), "    " + c.advice);
    EXPECT_FALSE(exists(target_ + "/SCRCFG.OUT"));
    EXPECT_FALSE(exists(target_ + "/INSTALL.EXE"));
    EXPECT_FALSE(exists(target_ + "/qef.log"));
    EXPECT_FALSE(exists(target_ + "/demo/qef.log"));
    EXPECT_EQ(read_file(a + "/SVMAIN.MNU"), "contents of SVMAIN.MNU");  // the diskette as it was
    EXPECT_EQ(cwd(), here + std::to_string(counter_));
  }
}

// A DEMO that is a symbolic link, wherever it leads, is replaced by a
// directory of the target: the demonstration files go there, and what the
// link led to is as it was.
TEST_F(InstallRun, ADemoLinkIsReplacedByADirectory) {
  const std::string other = root_c() + "/OTHER", outside = root_c() + "/../outside";
  for (const std::string& to : {std::string("../OTHER"), outside, root_c() + "/MISSING"}) {
    SCOPED_TRACE(to);
    SetUp();
    fs::remove_all(other);
    fs::remove_all(outside);
    write_file(other + "/DEMO.BAT", "the user's");
    write_file(outside + "/DEMO.BAT", "the user's");
    fs::create_directory_symlink(to, target_ + "/demo");
    EXPECT_EQ(run(2), 0);
    EXPECT_FALSE(fs::is_symlink(target_ + "/demo"));
    EXPECT_EQ(read_file(target_ + "/demo/IMAGE2.TIF"), kImage);
    EXPECT_EQ(read_file(target_ + "/demo/DEMO.BAT"), "contents of DEMO.BAT");
    for (const std::string& folder : {other, outside}) {
      EXPECT_EQ(read_file(folder + "/DEMO.BAT"), "the user's");
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    EXPECT_FALSE(exists(root_c() + "/MISSING"));
  }
  fs::remove_all(outside);
}

// Ctrl-C while files go in (here raised as a file is opened) stops the
// copies before their next file and the unpacker before its next name; the
// run's own log and temporary file go, and the signal acts only then (on
// the terminal the console's mark ends the run with "^C", exit 130).
volatile sig_atomic_t g_interrupts = 0;

TEST_F(InstallRun, CtrlCStopsAtTheNextFileAndLeavesNoFileOfTheRun) {
  struct Case {
    const char* what;
    std::string opened;  // the host file at whose opening Ctrl-C comes
    int exit_code;
    std::vector<std::string> there, gone;  // in the target afterwards
  };
  const std::string& a = root_a();
  const Case cases[] = {
      {"during a copy", a + "/SVMAIN.MNU", 2, {"SVVGA.SYS"}, {"SVMAIN.MNU", "SVLOGO.TIF"}},
      {"during the unpacking", "/test.ext", 3, {"SVLOGO.TIF"}, {"SVFILE1.MSG"}},
  };
  struct sigaction count = {}, before;
  count.sa_handler = [](int) { g_interrupts = g_interrupts + 1; };
  sigaction(SIGINT, &count, &before);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++) SetUp();
    write_file(a + "/SVFILE1.MSG", "SVHELP.HLP SVMAIN.MNU\r\n");
    g_interrupts = 0;
    FaultyHost host;
    host.open_error = [&](const std::string& path, int) {
      if (path.ends_with(c.opened) && !g_interrupts) raise(SIGINT);
      return 0;
    };
    dos::set_host(&host);
    const int code = run(1);
    dos::set_host(nullptr);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(g_interrupts, 1);
    EXPECT_EQ(screen_row(8), "        The installation was interrupted.");
    for (const std::string& name : c.there) EXPECT_TRUE(exists(target_ + "/" + name)) << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(exists(target_ + "/" + name)) << name;
    for (const char* name : {"qef.log", "test.ext", "SCRCFG.OUT"})
      EXPECT_FALSE(exists(target_ + "/" + name)) << name;
  }
  // Unpacked before the Ctrl-C came, the first name of the list is whole.
  EXPECT_EQ(read_file(target_ + "/SVHELP.HLP"), kHelp);
  sigaction(SIGINT, &before, nullptr);
}

// An ending signal while the last packed file of a list is unpacked: the
// list is done, but no success box shows before the signal acts; the run
// ends as interrupted (on the terminal the signal then ends it: "^C" and
// 130, or death by the signal).
volatile sig_atomic_t g_signals = 0;

TEST_F(InstallRun, NoSuccessBoxOnceAnEndingSignalCame) {
  struct Case {
    int signal;
    int choice;
    int at_temporary;  // the n-th temporary file the unpacker makes
    const char* step;
  };
  const Case cases[] = {
      {SIGINT, 1, 1, "unpacking the files named in svfile1.msg"},
      {SIGTERM, 1, 1, "unpacking the files named in svfile1.msg"},
      {SIGHUP, 2, 1, "unpacking the files named in svfile1.msg"},
      {SIGQUIT, 2, 2, "unpacking the files named in ..\\svfile2.msg"},
      {SIGTERM, 2, 2, "unpacking the files named in ..\\svfile2.msg"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", choice " + std::to_string(c.choice));
    if (n++) SetUp();
    struct sigaction count = {}, before;
    count.sa_handler = [](int) { g_signals = g_signals + 1; };
    sigaction(c.signal, &count, &before);
    g_signals = 0;
    int temporaries = 0;
    FaultyHost host;
    host.open_error = [&](const std::string& path, int flags) {
      if (path.ends_with("/test.ext") && (flags & O_CREAT) && ++temporaries == c.at_temporary)
        raise(c.signal);
      return 0;
    };
    dos::set_host(&host);
    const int code = run(c.choice);
    dos::set_host(nullptr);
    sigaction(c.signal, &before, nullptr);
    EXPECT_EQ(g_signals, 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(screen_row(2), "              \xB3  SOLVANE STUDIO is not properly installed !  \xB3");
    EXPECT_EQ(screen_row(7), std::string("        ") + c.step);
    EXPECT_EQ(screen_row(8), "        The installation was interrupted.");
    EXPECT_FALSE(exists(target_ + "/SCRCFG.OUT"));
    // What was unpacked is whole.
    EXPECT_EQ(read_file(target_ + "/SVHELP.HLP"), kHelp);
  }
}

// A display set-up that ran and did not record its choice (it ended with
// another status than 0): the notes say so in red below them, and the
// exit code is 5. One that cannot be started is passed over (above).
TEST_F(InstallRun, SetUpThatRecordedNothingIsSaidAndCounted) {
  for (const char* status : {"1", "255"}) {
    SCOPED_TRACE(status);
    SetUp();
    write_file(root_a() + "/SCRCFG.EXE", std::string("#!/bin/sh\nexit ") + status + "\n");
    fs::permissions(root_a() + "/SCRCFG.EXE", fs::perms::owner_all);
    EXPECT_EQ(run(1), 5);
    EXPECT_EQ(screen_row(20), "    Guides for further information.");
    EXPECT_EQ(screen_row(22),
              "    SCRCFG did not record the display set-up: run SCRCFG again (see above).");
    EXPECT_EQ(console.cell(22, 5).attr & 0x0F, 4);
  }
}

// A long target path wraps the reason onto the next row at a separator.
TEST_F(InstallRun, LongTargetPathWrapsTheReason) {
  const std::string deep = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH";
  fs::create_directories(target_ + "/" + [&] {
    std::string host = deep;
    for (char& ch : host) if (ch == '\\') ch = '/';
    return host;
  }());
  ASSERT_EQ(dos::chdir(deep.c_str()), 0);
  fs::remove(root_a() + "/SVFILTER.IPL");
  FaultyHost host;
  no_new_files(host, EACCES);
  dos::set_host(&host);
  EXPECT_EQ(run(1), 2);
  dos::set_host(nullptr);
  const std::string path = "C:\\R" + std::to_string(counter_) + "\\" + deep;
  EXPECT_EQ(screen_row(8), "        The target " + path);
  EXPECT_EQ(screen_row(9), "        is read-only: qef.log could not be made.");
}

// Files of the user's in the target, named like the run's own log and
// temporary file, are neither emptied nor removed; the run logs and
// unpacks beside them and leaves nothing of its own.
TEST_F(InstallRun, UsersOwnLogAndTemporaryFileAreKept) {
  fs::create_directory(target_ + "/DEMO");
  for (const std::string& folder : {target_, target_ + "/DEMO"}) {
    write_file(folder + "/QEF.LOG", "the user's log in " + folder);
    write_file(folder + "/test.ext", "the user's test.ext in " + folder);
  }
  EXPECT_EQ(run(2), 0);
  for (const std::string& folder : {target_, target_ + "/DEMO"}) {
    EXPECT_EQ(read_file(folder + "/QEF.LOG"), "the user's log in " + folder);
    EXPECT_EQ(read_file(folder + "/test.ext"), "the user's test.ext in " + folder);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    for (const char* own : {"qef1.log", "test1.ext"}) EXPECT_FALSE(names.count(own)) << folder;
  }
  EXPECT_EQ(read_file(target_ + "/SVHELP.HLP"), kHelp);
  EXPECT_EQ(read_file(target_ + "/DEMO/IMAGE2.TIF"), kImage);
}

// An INSTALL.EXE of the user's stays when the diskette has none.
TEST_F(InstallRun, LauncherIsRemovedOnlyWhenItCameFromTheDiskette) {
  fs::remove(root_a() + "/INSTALL.EXE");
  write_file(target_ + "/INSTALL.EXE", "the user's");
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(read_file(target_ + "/INSTALL.EXE"), "the user's");
}

}  // namespace
