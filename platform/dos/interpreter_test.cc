// The command interpreter: copy with its report lines, redirection, drive
// change, cls, unknown commands, and copies that fail on the host.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>

#include "platform/dos/interpreter.h"
#include "platform/dos/drives_test_support.h"

namespace {

using dos_test::Drives;
namespace fs = std::filesystem;

// Fixture with two drives, whose host folders are `a` for A: and `c` for C:. A command without
// redirection reports through the sink into `shown`, so a test that runs several commands clears
// it in between or expects the joined text.
class DosCommand : public Drives {
 protected:
  void SetUp() override {
    Drives::SetUp();
    dos::set_output([this](std::string_view text) { shown += text; });
    // The host names differ in case on purpose: commands must find both sv.sys and MOUSE.SYS
    // however they are typed. "long name.sys" is no DOS name, so *.sys must pass over it.
    write(a + "/sv.sys", "sys one");
    write(a + "/MOUSE.SYS", "sys two");
    // The explicit length keeps the NUL byte; built from the literal alone, the string would end
    // after "II*".
    write(a + "/svlogo.tif", std::string("II*\0logo", 8));
    write(a + "/long name.sys", "invisible");
  }
  std::string shown;
};

// Names are listed only for a wildcard source, before the count. A source that matches nothing
// still gives status 0; the failure shows in the text and in `copied`.
TEST_F(DosCommand, CopyLinesOfTheInstallation) {
  struct Case {
    const char* command;
    std::string log;  // what the line appends to qef.log
    unsigned copied;
  };
  // The rows vary blanks, a tab, letter case and a missing space after >>, none of which may
  // change the result. The count fills nine columns, so one digit follows eight spaces.
  const Case cases[] = {
      {"copy a:\\*.sys >> qef.log", "A:\\MOUSE.SYS\r\nA:\\SV.SYS\r\n        2 file(s) copied\r\n", 2},
      {"copy a:\\svlogo.tif  >> qef.log", "        1 file(s) copied\r\n", 1},
      {"copy a:\\svlogo.tif >>qef.log", "        1 file(s) copied\r\n", 1},
      {"  COPY   A:\\*.XYZ\t>>  QEF.LOG  ", "File not found - A:\\*.XYZ\r\n        0 file(s) copied\r\n", 0},
      {"copy a:\\image1.tif  >> qef.log", "File not found - A:\\IMAGE1.TIF\r\n        0 file(s) copied\r\n", 0},
  };
  for (const Case& k : cases) {
    // The commands append, so a log left by the previous row would come before this row's text.
    fs::remove(dos::host_path("QEF.LOG"));
    const dos::CommandResult ran = dos::run_command(k.command);
    EXPECT_EQ(ran.status, 0) << k.command;
    EXPECT_EQ(read(dos::host_path("QEF.LOG")), k.log) << k.command;
    EXPECT_EQ(ran.copy.copied, k.copied) << k.command;
  }
  EXPECT_EQ(shown, "");  // all of it went to the log
  EXPECT_EQ(read(c + "/sv.sys"), "sys one");
  EXPECT_EQ(read(c + "/MOUSE.SYS"), "sys two");
  EXPECT_EQ(read(c + "/svlogo.tif"), std::string("II*\0logo", 8));
  EXPECT_FALSE(fs::exists(c + "/long name.sys"));
}

TEST_F(DosCommand, RedirectionCreatesOrAppendsInTheCurrentDirectory) {
  fs::create_directories(c + "/solvane");
  ASSERT_EQ(dos::chdir("SOLVANE"), 0);
  ASSERT_EQ(dos::system("copy a:\\sv.sys >> qef.log"), 0);
  ASSERT_EQ(dos::system("copy a:\\sv.sys >> qef.log"), 0);
  EXPECT_EQ(read(c + "/solvane/qef.log"), "        1 file(s) copied\r\n        1 file(s) copied\r\n");
  // A single > empties the file first, so the two lines appended above are gone.
  ASSERT_EQ(dos::system("copy a:\\nothing > qef.log"), 0);
  EXPECT_EQ(read(c + "/solvane/qef.log"), "File not found - A:\\NOTHING\r\n        0 file(s) copied\r\n");
  // Both lines fail before their command runs: the first while the redirection is parsed, the
  // second when the log cannot be opened. This is where status -1 comes from, unlike a copy that
  // finds no file.
  EXPECT_EQ(dos::system("copy a:\\sv.sys >"), -1);  // no file to redirect to
  EXPECT_EQ(dos::system("copy a:\\sv.sys > NO\\SUCH\\LOG"), -1);
  // The copies without a target went to the current directory, C:\SOLVANE, not to the root of C:.
  EXPECT_FALSE(fs::exists(c + "/sv.sys"));
}

TEST_F(DosCommand, CopyOverwritesSilentlyKeepingTimeAndPermissions) {
  // The old content is longer than the new, so a copy that failed to cut the file would leave a
  // visible tail. The capitals differ from the source's sv.sys, to show which spelling survives.
  write(c + "/SV.SYS", "an older, longer file");
  fs::permissions(a + "/sv.sys", fs::perms::owner_exec, fs::perm_options::add);
  // 400 days back, so the time cannot match by chance that of a file written during the test.
  auto when = fs::last_write_time(a + "/sv.sys") - std::chrono::hours(24 * 400);
  fs::last_write_time(a + "/sv.sys", when);
  ASSERT_EQ(dos::system("copy a:\\sv.sys"), 0);
  EXPECT_EQ(shown, "        1 file(s) copied\r\n");
  EXPECT_EQ(read(c + "/SV.SYS"), "sys one");  // under the spelling that was there
  EXPECT_FALSE(fs::exists(c + "/sv.sys"));
  EXPECT_EQ(fs::last_write_time(c + "/SV.SYS"), when);
  EXPECT_NE(fs::status(c + "/SV.SYS").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The read-only attribute stays behind, so the installer can delete its copy.
  fs::permissions(a + "/MOUSE.SYS", fs::perms::owner_write, fs::perm_options::remove);
  ASSERT_EQ(dos::system("copy a:\\mouse.sys"), 0);
  EXPECT_EQ(dos::remove("MOUSE.SYS"), 0);
}

// A name in the target that is a link, symbolic or hard, to a file outside
// the folder written to is replaced by a new file, whichever call writes
// it; the file it led to keeps its bytes. Appending and writing in place
// start from what DOS saw under the name.
TEST_F(DosCommand, WritesReplaceALinkAndLeaveWhatItLeadsTo) {
  fs::create_directories(c + "/solvane");
  fs::create_directories(c + "/other");
  const std::string precious = c + "/other/precious.txt";
  write(precious, "the user's");
  ASSERT_EQ(dos::chdir("SOLVANE"), 0);
  // Writes `bytes` through a handle of dos::open with `flags`.
  auto through_handle = [](const char* name, int flags, std::string bytes) {
    // The returned closure runs after this call has ended, so it captures by value. It succeeds
    // only if the handle opened, the whole text was written and the close reported no error.
    return [=] {
      const int fd = dos::open(name, flags);
      return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
             dos::close(fd) == 0;
    };
  };
  auto through_stream = [](const char* name, const char* mode, const char* bytes) {
    return [=] {
      FILE* f = dos::fopen(name, mode);
      return f && std::fputs(bytes, f) >= 0 && dos::fclose(f) == 0;
    };
  };
  const std::string report = "File not found - A:\\NOTHING\r\n        0 file(s) copied\r\n";
  struct Case {
    const char* name;  // the link's name in C:\SOLVANE
    std::function<bool()> write;
    std::string written;  // what the name holds afterwards
  };
  // `written` tells the three ways apart. Truncating leaves only the new bytes, appending puts
  // them after "the user's", and writing in place changes just the first bytes: "THE" over "the
  // user's" gives "THE user's".
  const Case cases[] = {
      {"sv.sys", [] { return dos::system("copy a:\\sv.sys") == 0; }, "sys one"},
      {"sv.sys", [] { return dos::system("copy a:\\sv.sys sv.sys") == 0; }, "sys one"},
      {"qef.log", [] { return dos::system("copy a:\\nothing > qef.log") == 0; }, report},
      {"qef.log", [] { return dos::system("copy a:\\nothing >> qef.log") == 0; },
       "the user's" + report},
      {"new.dat", [] {
         const int fd = dos::creat("NEW.DAT");
         return fd >= 0 && ::write(fd, "x", 1) == 1 && dos::close(fd) == 0;
       }, "x"},
      {"new.dat", through_handle("NEW.DAT", O_WRONLY | O_APPEND, " and more"),
       "the user's and more"},
      {"new.dat", through_handle("NEW.DAT", O_RDWR, "THE"), "THE user's"},
      {"scrcfg.cfg", through_stream("SCRCFG.CFG", "wb", "DRIVER=VGA640"), "DRIVER=VGA640"},
      {"scrcfg.cfg", through_stream("SCRCFG.CFG", "a", "!"), "the user's!"},
      {"scrcfg.cfg", through_stream("SCRCFG.CFG", "r+", "T"), "The user's"},
  };
  for (bool hard : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(hard ? "hard link " : "symbolic link ") + k.name);
      const std::string name = c + "/solvane/" + k.name;
      // Clears what the previous row left under this name; for a symbolic link, this removes the
      // link and not its target.
      fs::remove(name);
      // The symbolic link's target is relative to the folder that holds the link, hence the step
      // up from solvane to other.
      if (hard) fs::create_hard_link(precious, name);
      else fs::create_symlink("../other/precious.txt", name);
      EXPECT_TRUE(k.write());
      EXPECT_FALSE(fs::is_symlink(name));
      // A hard link is no symlink, so only this comparison of file identity shows that the name
      // was given a file of its own.
      EXPECT_FALSE(fs::equivalent(name, precious));
      EXPECT_EQ(read(name), k.written);
      EXPECT_EQ(read(precious), "the user's");
    }
  }
}

TEST_F(DosCommand, CopyTargets) {
  fs::create_directories(c + "/dest");
  struct Case {
    const char* command;
    std::vector<std::string> files;  // host files afterwards, under C:
  };
  // In the template row, * takes the base name and "bak" stands as given, so sv.sys becomes
  // sv.bak, and /b is dropped as a switch. A bare "a:" is a folder, so it is read as A:\*.* and
  // brings the TIF along.
  const Case cases[] = {
      {"copy a:\\*.sys c:\\dest", {"dest/MOUSE.SYS", "dest/sv.sys"}},
      {"copy a:\\*.sys c:\\dest\\", {"dest/MOUSE.SYS", "dest/sv.sys"}},
      {"copy a:\\*.sys *.bak /b", {"MOUSE.bak", "sv.bak"}},
      {"copy a:\\sv.sys c:\\dest\\new.sys", {"dest/new.sys"}},
      {"copy a: c:\\dest", {"dest/MOUSE.SYS", "dest/sv.sys", "dest/svlogo.tif"}},
  };
  for (const Case& k : cases) {
    // Starting from an empty folder and no .bak files means that a file found afterwards was made
    // by this row.
    fs::remove_all(c + "/dest");
    fs::create_directories(c + "/dest");
    for (const char* n : {"MOUSE.bak", "sv.bak"}) fs::remove(c + "/" + n);
    const dos::CommandResult ran = dos::run_command(k.command);
    EXPECT_EQ(ran.status, 0) << k.command;
    for (const auto& f : k.files) EXPECT_TRUE(fs::exists(c + "/" + f)) << k.command << " " << f;
    EXPECT_EQ(ran.copy.copied, k.files.size()) << k.command;
  }
  shown.clear();
  // The trailing backslash insists on a folder. Without it, nodir would be taken as a file name
  // and both sources would be joined into it. The target is checked before the first name is
  // listed, so no names appear.
  EXPECT_EQ(dos::system("copy a:\\*.sys c:\\nodir\\"), 0);
  EXPECT_EQ(shown, "Invalid directory\r\n        0 file(s) copied\r\n");
  shown.clear();
  // dest\sv.sys is still there from the last row above. Copied into its own folder, it resolves to
  // itself, and the copy skips it and counts nothing.
  EXPECT_EQ(dos::system("copy c:\\dest\\sv.sys c:\\dest"), 0);
  EXPECT_EQ(shown, "File cannot be copied onto itself\r\n        0 file(s) copied\r\n");
  shown.clear();
  EXPECT_EQ(dos::system("copy"), 0);
  EXPECT_EQ(shown, "Required parameter missing\r\n        0 file(s) copied\r\n");
}

TEST_F(DosCommand, DriveChangeClsAndUnknownCommands) {
  int cleared = 0;
  dos::set_clear_screen([&] { ++cleared; });
  EXPECT_EQ(dos::system("cls"), 0);
  EXPECT_EQ(dos::system("CLS "), 0);
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(dos::system("A:"), 0);
  EXPECT_EQ(cwd(), "A:\\");
  // Changing the drive also moves the process's own working directory.
  EXPECT_EQ(fs::current_path().string(), a);
  // An unknown drive is reported in the output only: the status stays 0 and the current drive is
  // kept.
  EXPECT_EQ(dos::system("q:"), 0);
  EXPECT_EQ(cwd(), "A:\\");
  EXPECT_EQ(dos::system("c:"), 0);
  EXPECT_EQ(cwd(), "C:\\");
  EXPECT_EQ(dos::system("dir"), 0);
  EXPECT_EQ(dos::system("echo hi > out.txt"), 0);  // the message goes to the file
  // "SH" is not in the command table, so this ends as a bad command like any other and no shell
  // starts.
  EXPECT_EQ(dos::system("sh -c 'touch /tmp/x'"), 0);
  EXPECT_EQ(dos::system(""), 0);
  // Three messages, from q:, dir and sh; the one for echo went to its file, and the empty line
  // prints nothing.
  EXPECT_EQ(shown, "Invalid drive specification\r\nBad command or file name\r\n"
                   "Bad command or file name\r\n");
  EXPECT_EQ(read(c + "/out.txt"), "Bad command or file name\r\n");
  EXPECT_NE(dos::system(nullptr), 0);
}

// A host whose creates or writes fail as the test says.
struct FailingHost : dos::Host {
  // `fail_create` refuses opens that may create a file, other than qef.log, while sources still
  // open for reading. `disk_full_after_first` lets one write through and fails the later ones.
  bool fail_create = false, disk_full_after_first = false;
  int writes = 0;
  int open(const std::string& path, int flags, int mode) override {
    if (fail_create && (flags & O_CREAT) && path.find("qef.log") == std::string::npos) {
      errno = EACCES;
      return -1;
    }
    return Host::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* buffer, size_t size) override {
    // `writes` counts only while the flag is set, because && stops early, so writes made before
    // that do not use up the one allowed.
    if (disk_full_after_first && ++writes > 1) {
      errno = ENOSPC;
      return -1;
    }
    return Host::write(fd, buffer, size);
  }
};

// Host failures do not change the command's status, which stays 0; they appear in the report and
// in the copy's outcome.
TEST_F(DosCommand, FailedCreateOrFullDiskStopsTheCopyAndLeavesNoPart) {
  FailingHost host;
  dos::set_host(&host);
  host.fail_create = true;
  dos::CommandResult ran = dos::run_command("copy a:\\*.sys");
  EXPECT_EQ(ran.status, 0);
  // A failed create ends the loop, so SV.SYS is not even listed, though `matched` was already set
  // to 2 from the search.
  EXPECT_EQ(shown, "A:\\MOUSE.SYS\r\nUnable to create destination\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(ran.copy.matched, 2u);
  EXPECT_EQ(ran.copy.copied, 0u);
  EXPECT_EQ(ran.copy.problem, dos::CopyOutcome::Problem::kCannotCreate);
  EXPECT_EQ(ran.copy.error, EACCES);

  host.fail_create = false;
  // The first write carries MOUSE.SYS and succeeds; the next, for SV.SYS, meets the full disk.
  // SV.SYS is listed all the same, because its name is shown before the copy is tried.
  host.disk_full_after_first = true;
  shown.clear();
  ran = dos::run_command("copy a:\\*.sys");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(shown, "A:\\MOUSE.SYS\r\nA:\\SV.SYS\r\nInsufficient disk space\r\n"
                   "        1 file(s) copied\r\n");
  EXPECT_EQ(read(c + "/MOUSE.SYS"), "sys two");
  EXPECT_FALSE(fs::exists(c + "/sv.sys"));
  EXPECT_EQ(ran.copy.copied, 1u);
  EXPECT_EQ(ran.copy.problem, dos::CopyOutcome::Problem::kDiskFull);
  EXPECT_EQ(dos::run_command("cls").copy.matched, 0u);  // only a copy sets it
}

// An ending signal that the caller holds back stops a copy before its next
// file, so that the caller clears up before the signal acts.
volatile sig_atomic_t g_signals = 0;

// The signal is blocked before it is raised, so it stays pending, and the copy finds it waiting
// before its first file. Both sources are matched by then, but none is copied.
TEST_F(DosCommand, HeldEndingSignalStopsTheCopyBeforeTheNextFile) {
  struct sigaction count = {}, before;
  // Counting replaces the default action, which would end the test process once the signal is let
  // through.
  count.sa_handler = [](int) { g_signals = g_signals + 1; };
  sigaction(SIGTERM, &count, &before);
  sigset_t term, mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &mask);
  raise(SIGTERM);
  EXPECT_TRUE(dos::ending_signal_waits());
  const dos::CommandResult ran = dos::run_command("copy a:\\*.sys");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.copy.matched, 2u);
  EXPECT_EQ(ran.copy.copied, 0u);
  EXPECT_EQ(ran.copy.problem, dos::CopyOutcome::Problem::kInterrupted);
  EXPECT_FALSE(fs::exists(c + "/MOUSE.SYS"));
  EXPECT_EQ(g_signals, 0);
  // A pending signal that this unblocks is delivered before the call returns, so the count can be
  // checked at once. The old handler may go back only after that.
  sigprocmask(SIG_SETMASK, &mask, nullptr);  // the signal acts now
  EXPECT_EQ(g_signals, 1);
  EXPECT_FALSE(dos::ending_signal_waits());
  sigaction(SIGTERM, &before, nullptr);
}

// Two interpreters side by side: each has its own output and cls; the
// drives are shared.
TEST_F(DosCommand, InterpretersKeepTheirOwnState) {
  dos::Interpreter first, second;
  std::string shown_first, shown_second;
  int cleared = 0;
  first.set_output([&](std::string_view text) { shown_first += text; });
  second.set_output([&](std::string_view text) { shown_second += text; });
  second.set_clear_screen([&] { ++cleared; });

  EXPECT_EQ(first.run("copy a:\\*.sys").copy.copied, 2u);
  EXPECT_EQ(second.run("cls").status, 0);
  // `first` has no clear-screen function, so its cls does nothing and `cleared` stays at 1. The
  // run also resets the outcome, so the two files copied before no longer count.
  EXPECT_EQ(first.run("cls").copy.copied, 0u);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(second.run("copy a:\\svlogo.tif").copy.copied, 1u);
  EXPECT_EQ(shown_first, "A:\\MOUSE.SYS\r\nA:\\SV.SYS\r\n        2 file(s) copied\r\n");
  EXPECT_EQ(shown_second, "        1 file(s) copied\r\n");
  EXPECT_EQ(shown, "");  // the program's interpreter saw none of it
  // Both interpreters wrote to the same current directory on C:, since the drives are not part of
  // their own state.
  EXPECT_TRUE(fs::exists(c + "/sv.sys") && fs::exists(c + "/svlogo.tif"));
}

}  // namespace
