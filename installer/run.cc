// The installation run: what svgen does after the final "y".
//
// Copies the package from the root of drive A: into the current directory
// with the interpreter's copy command lines, unpacks the files its list
// names, fills the "demo" subdirectory for the second choice, starts the
// display set-up and shows the closing notes.
//
// Each step is checked: a copy line must match at least one file on A: and
// copy every file it matched, and a list must unpack completely. After
// the first failed step the run stops, shows no success box, names the step
// on a screen of its own (run_failure.h words it) and returns the step's
// exit code. No success box shows either once an ending signal waits. A
// display set-up that ran and recorded nothing is said under the closing
// notes and gives its own exit code. The current directory is the
// installation directory on every way out.

#include "installer/run.h"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "installer/run_failure.h"
#include "installer/screen.h"
#include "installer/unpack_list.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

// Exit codes of a failed run (0 is a complete installation).
constexpr int kExitCopyFailed = 2;
constexpr int kExitUnpackFailed = 3;
constexpr int kExitDemoDirFailed = 4;
// Installed, but the display set-up did not record its choice.
constexpr int kExitSetUpNotRecorded = 5;

// The log the copy lines append to. When an entry of that name is in the
// directory before the run, it is the user's: the run keeps it and logs to
// a free variant (QEF1.LOG...) instead.
constexpr const char* kLogName = "qef.log";

// Each copy line, up to its log file's name, and the pattern on A: it
// copies.
struct CopyLine {
  const char* command;
  const char* source;
};

constexpr CopyLine kPackageCopies[] = {
    {"copy a:\\*.exe >> ", "a:\\*.exe"},
    {"copy a:\\*.sys >> ", "a:\\*.sys"},
    {"copy a:\\*.msg >> ", "a:\\*.msg"},
    {"copy a:\\*.hlp >> ", "a:\\*.hlp"},
    {"copy a:\\*.mnu >> ", "a:\\*.mnu"},
    {"copy a:\\*.ipl >> ", "a:\\*.ipl"},
    {"copy a:\\*.dat >> ", "a:\\*.dat"},
    {"copy a:\\svlogo.tif >> ", "a:\\svlogo.tif"},
};

// Two blanks stand before ">>" in these.
constexpr CopyLine kDemoCopies[] = {
    {"copy a:\\image1.tif  >> ", "a:\\image1.tif"},
    {"copy a:\\image2.tif  >> ", "a:\\image2.tif"},
    {"copy a:\\image3.tif  >> ", "a:\\image3.tif"},
    {"copy a:\\svtour.dat  >> ", "a:\\svtour.dat"},
    {"copy a:\\tour.dat  >> ", "a:\\tour.dat"},
    {"copy a:\\*.bat  >> ", "a:\\*.bat"},
};

struct Note {
  int16_t row;
  const char* text;
};

constexpr Note kClosingNotes[] = {
    {2, "The program has been installed. If, in SCRCFG, you chose option 1 - "},
    {3, "to load your VGA driver to CONFIG.SYS only, remember to re-boot your"},
    {4, "system. If your display is not correct when you start the package,  "},
    {5, "you may have loaded the wrong VGA driver. Check your VGA Card and   "},
    {6, "run SCRCFG again by moving to the directory where you have installed"},
    {7, "the program, typing SCRCFG and pressing <RETURN>.   "},
    {9, "Check that the lines FILES=n and BUFFERS=m in your CONFIG.SYS file  "},
    {10, "have values of at least 20 for both n and m. If not, edit "},
    {11, "CONFIG.SYS, and set both values to 20.                          "},
    {13, "Check also that your mouse driver is loaded.                    "},
    {15, "To start the program under the installed directory type SOLVANE at "},
    {16, "the DOS prompt. (The current directory is the directory where you have"},
    {17, "installed Solvane Studio.)                                        "},
    {19, "If you have any problems please look at the Installation and User's "},
    {20, "Guides for further information.                          "},
};

// Under the closing notes when the display set-up did not record its
// choice (it says why on its own screen, and waits for a key there).
constexpr Note kSetUpNotRecorded = {
    22, "SCRCFG did not record the display set-up: run SCRCFG again (see above)."};

// Whether `pattern` (a DOS path with wildcards) matches a file.
bool matches(const char* pattern) {
  dos::find_t entry{};
  return dos::_dos_findfirst(pattern, dos::_A_NORMAL, &entry) == 0;
}

// The log of one directory's copies, made new by the run (never the user's
// own file of that name).
struct CopyLog {
  std::string name = kLogName;
  bool made = false;

  // Makes the log; false (with the failure set) when the directory takes no
  // new file.
  bool make(Failure& failure, const char* step) {
    const int handle = dos::creat_new(name);
    if (handle < 0) {
      failure = {kExitCopyFailed, step, cannot_make(kLogName, errno)};
      return false;
    }
    dos::close(handle);
    made = true;
    return true;
  }
  ~CopyLog() {
    if (made) dos::remove(name.c_str());
  }
};

// Runs one copy line and checks, with the interpreter's count, that its
// pattern matched on A: and that every matched file was copied.
bool run_copy(const CopyLine& line, const CopyLog& log, Failure& failure) {
  const std::string command = line.command + log.name;
  const dos::CommandResult ran = dos::run_command(command.c_str());
  const dos::CopyOutcome& outcome = ran.copy;
  Reason why;
  if (outcome.copied < outcome.matched) {
    why = copy_problem(outcome, line.source);
  } else if (ran.status != 0) {
    // The interpreter opens the log before the copy and writes the copy's
    // report into it after: either failed.
    why = log_not_written(ran.error, log.name);
  } else if (outcome.matched == 0) {
    why = nothing_matches(line.source);
  } else {
    return true;
  }
  failure = {kExitCopyFailed, command, why};
  return false;
}

bool run_copies(const CopyLine* lines, std::size_t count, Failure& failure) {
  CopyLog log;
  if (!log.make(failure, (std::string(lines[0].command) + kLogName).c_str())) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!run_copy(lines[i], log, failure)) return false;
  return true;
}

bool run_unpack(con::Console& console, const char* list_name, Failure& failure) {
  UnpackTally tally;
  unpack_list(console, list_name, &tally);
  if (tally.ok()) return true;
  failure = {kExitUnpackFailed, std::string("unpacking the files named in ") + list_name,
             unpack_problem(tally, list_name)};
  return false;
}

// No success is shown once an ending signal waits (it came while the last
// file went in): the step counts as interrupted, and the signal acts when
// the run lets it through.
bool ending_signal_came(Failure& failure, int exit_code, std::string step) {
  if (!dos::ending_signal_waits()) return false;
  failure = {exit_code, std::move(step), interrupted()};
  return true;
}

// The package files, in the installation directory.
bool install_package(con::Console& console, InstallHandOver& state, Failure& failure) {
  state.screen_row += 1;
  console._settextcolor(kBlinkingCyan);
  put_text_at(console, state.screen_row, 20, "Loading Solvane Studio ......");

  // The launcher has no use in the installation directory, also after a
  // failed copy; it is removed only when it came from the diskette, so
  // that a file of the user's of that name stays.
  const bool launcher_shipped = matches("a:\\install.exe");
  bool ok = run_copies(kPackageCopies, std::size(kPackageCopies), failure);
  if (launcher_shipped) dos::remove("install.exe");
  ok = ok && run_unpack(console, "svfile1.msg", failure) &&
       !ending_signal_came(failure, kExitUnpackFailed, "unpacking the files named in svfile1.msg");
  if (ok) {
    console._settextcolor(state.saved_colour);
    console._clearscreen(con::_GCLEARSCREEN);
    console._settextcolor(kCyan);
    draw_box(console, 1, 15, {"    SOLVANE STUDIO successfully installed !  "});
    state.screen_row = 4;
  }
  return ok;
}

// The demonstration files, in "demo" below the installation directory.
bool install_demo(con::Console& console, InstallHandOver& state, Failure& failure) {
  // DEMO may be there from an earlier installation. A link under that name
  // would take the demonstration files out of the target: it is replaced
  // by a directory.
  dos::make_directory("demo");
  if (dos::chdir("demo") != 0) {
    failure = {kExitDemoDirFailed, "making the directory DEMO", demo_problem()};
    return false;
  }
  console._settextcolor(kBlinkingCyan);
  put_text_at(console, 4, 20, "Loading DEMO.......");

  bool ok = run_copies(kDemoCopies, std::size(kDemoCopies), failure) &&
            run_unpack(console, "..\\svfile2.msg", failure) &&
            !ending_signal_came(failure, kExitUnpackFailed,
                                "unpacking the files named in ..\\svfile2.msg");
  if (ok) {
    console._settextcolor(kCyan);
    draw_box(console, 4, 15, {"  SOLVANE STUDIO DEMO successfully installed !  "});
    state.screen_row = 7;
  }
  dos::chdir("..");
  return ok;
}

// The closing notes, on a screen of their own; below them, in red, the
// word that the display set-up recorded nothing, when it did not.
void show_closing_notes(con::Console& console, const InstallHandOver& state, bool set_up) {
  console._settextcolor(state.saved_colour);
  console._clearscreen(con::_GCLEARSCREEN);
  console._settextcolor(kGreen);
  for (const auto& note : kClosingNotes)
    put_text_at(console, note.row, 5, note.text);
  if (!set_up) {
    console._settextcolor(kRed);
    put_text_at(console, kSetUpNotRecorded.row, 5, kSetUpNotRecorded.text);
  }
}

}  // namespace

int run_install(con::Console& console, const InstallHandOver& handed_over) {
  InstallHandOver state = handed_over;
  Failure failure;
  bool ok;
  {
    // While files go in, Ctrl-C and the ending signals wait: the copies and
    // the unpacker stop at the next file on one, the run's own files (its
    // log, a temporary file) go, and then the signal acts: Ctrl-C
    // interrupts the console, the others end the program. Meanwhile the
    // terminal follows size changes, and keys typed go unanswered.
    HeldSignals held(kEndingSignals);
    con::Console::LongStep long_step(console);
    ok = install_package(console, state, failure) &&
         (state.install_choice != 2 || install_demo(console, state, failure));
  }
  if (console.interrupted()) return con::kInterruptStatus;
  if (!ok) {
    show_failure(console, state.saved_colour, failure);
    return failure.exit_code;
  }

  // The display set-up, with no arguments (argv[0] is its own name). When
  // it cannot be started the notes follow; when it ran and did not record
  // the choice, the notes say so and the exit code too. It gets the
  // terminal handed over; Ctrl-C in it ends the installer too.
  const int set_up =
      console.run_program([] { return dos::spawnl(dos::P_WAIT, "scrcfg.exe", nullptr); });
  if (console.interrupted()) return con::kInterruptStatus;
  const bool recorded = set_up == 0 || set_up == -1;

  show_closing_notes(console, state, recorded);
  console._settextcolor(state.saved_colour);  // the notes stay on the screen
  return recorded ? 0 : kExitSetUpNotRecorded;
}
