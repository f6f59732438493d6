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
// on a screen of its own and returns the step's exit code. The current
// directory is the installation directory on every way out.

#include "installer/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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

constexpr int16_t kColourLoading = 19;  // blinking cyan
constexpr int16_t kColourBox = 3;       // cyan
constexpr int16_t kColourNotes = 2;     // green
constexpr int16_t kColourFailed = 4;    // red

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

// What the failure screen says: the step, why it failed (naming the side
// at fault, the target with its path or the diskette), and what to do.
struct Failure {
  int exit_code = 0;
  std::string step;
  std::string reason;
  std::string advice;
};

// The advice for each side at fault.
constexpr const char* kCheckDiskette = "Check the diskette in drive A: and run INSTALL again.";
constexpr const char* kMakeRoom = "Free some space on the target drive, then run INSTALL again.";
constexpr const char* kMakeWritable = "Make the target directory writable, then run INSTALL again.";
constexpr const char* kMoveAside = "Move or rename what is in the way, then run INSTALL again.";
constexpr const char* kCheckTarget = "Check the target drive, then run INSTALL again.";
constexpr const char* kOtherDrive = "Choose a target off the diskette, then run INSTALL again.";
constexpr const char* kFreeMemory = "Close other programs and run INSTALL again.";

// A three-row box of single-line frame characters around `text`, from
// (row, column).
void draw_box(con::Console& console, int16_t row, int16_t column, const std::string& text) {
  std::string rule(text.size(), '\xC4');
  put_text_at(console, row, column, ("\xDA" + rule + "\xBF").c_str());
  put_text_at(console, row + 1, column, ("\xB3" + text + "\xB3").c_str());
  put_text_at(console, row + 2, column, ("\xC0" + rule + "\xD9").c_str());
}

// The current directory, "C:\SOLVANE": where the run writes.
std::string current_directory() {
  char buffer[dos::_MAX_PATH];
  return dos::getcwd(buffer, sizeof buffer) ? buffer : "the target directory";
}

// `name` in the current directory, as a whole DOS path.
std::string target_file(const std::string& name) {
  std::string folder = current_directory();
  if (folder.back() != '\\') folder += '\\';
  return folder + name;
}

struct Found {
  std::string name;
  uint32_t size;
  unsigned attrib;
};

// Entries matching `pattern` (a DOS path with wildcards), directories too
// when `attributes` holds _A_SUBDIR.
std::vector<Found> find_all(const std::string& pattern, unsigned attributes = dos::_A_NORMAL) {
  std::vector<Found> found;
  dos::find_t entry{};
  for (unsigned rc = dos::_dos_findfirst(pattern.c_str(), attributes, &entry);
       rc == 0; rc = dos::_dos_findnext(&entry))
    found.push_back({entry.name, entry.size, entry.attrib});
  return found;
}

// Names joined by ", ", cut to fit a line of the failure screen.
std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// The files matching `source` on A: that are not in the current directory
// with the same size.
std::vector<std::string> missing_copies(const char* source) {
  std::vector<std::string> missing;
  for (const Found& file : find_all(source)) {
    const std::vector<Found> copy = find_all(file.name);
    if (copy.empty() || copy.front().size != file.size) missing.push_back(file.name);
  }
  return missing;
}

// Why the file `name` could not be made in the current directory: the
// disk is full (`error` ENOSPC), a directory of that name is in the way, a
// read-only file of that name, or the directory takes no new files.
Failure cannot_make(const std::string& name, int error) {
  if (error == ENOSPC || error == EDQUOT)
    return {0, "", "The target " + current_directory() + " is full: " + name +
                       " could not be made.", kMakeRoom};
  const std::string path = target_file(name);
  const std::vector<Found> entry = find_all(name, dos::_A_SUBDIR);
  if (!entry.empty() && (entry.front().attrib & dos::_A_SUBDIR))
    return {0, "", "The target holds a directory " + path + " in the way.", kMoveAside};
  if (!entry.empty() && (entry.front().attrib & dos::_A_RDONLY))
    return {0, "", "The target holds a read-only file " + path + ".", kMakeWritable};
  return {0, "", "The target " + current_directory() + " is read-only: " + name +
                     " could not be made.", kMakeWritable};
}

// A step cut short by Ctrl-C or an ending signal. Seldom shown: the signal
// acts once the run's files are cleared up.
Failure interrupted() {
  return {0, "", "The installation was interrupted.", "Run INSTALL again."};
}

// The failure of a copy line whose interpreter stopped short.
Failure copy_problem(const CopyLine& line, const dos::CopyOutcome& outcome) {
  using Problem = dos::CopyOutcome::Problem;
  switch (outcome.problem) {
    case Problem::kSourceUnreadable:
      return {0, "", outcome.source + " could not be read from the diskette.", kCheckDiskette};
    case Problem::kCannotCreate:
      return cannot_make(outcome.target, outcome.error);
    case Problem::kDiskFull:
      return {0, "", "The target " + current_directory() + " is full: " + outcome.target +
                         " could not be written.", kMakeRoom};
    case Problem::kWriteFailed:
      return {0, "", "A write to the target " + current_directory() + " failed: " +
                         outcome.target + " could not be written.", kCheckTarget};
    case Problem::kSameFile:
      return {0, "", "The target " + current_directory() + " is the diskette itself.",
              kOtherDrive};
    case Problem::kInterrupted:
      return interrupted();
    case Problem::kNone:
      break;
  }
  const std::vector<std::string> missing = missing_copies(line.source);
  return {0, "",
          missing.empty() ? "Only " + std::to_string(outcome.copied) + " of " +
                                std::to_string(outcome.matched) + " files were copied."
                          : "Not copied: " + name_list(missing),
          kCheckDiskette};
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
      failure = cannot_make(kLogName, errno);
      failure.exit_code = kExitCopyFailed;
      failure.step = step;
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
  if (outcome.copied < outcome.matched) {
    failure = copy_problem(line, outcome);
  } else if (ran.status != 0) {
    // The interpreter opens the log before the copy and writes the copy's
    // report into it after: either failed.
    const bool full = ran.error == ENOSPC || ran.error == EDQUOT;
    failure = full ? Failure{0, "", "The target " + current_directory() + " is full: its log " +
                                        log.name + " could not be written.", kMakeRoom}
                   : Failure{0, "", "The log file " + target_file(log.name) +
                                        " could not be written.", kCheckTarget};
  } else if (outcome.matched == 0) {
    failure = {0, "", std::string("No file on the diskette matches ") + line.source + ".",
               kCheckDiskette};
  } else {
    return true;
  }
  failure.exit_code = kExitCopyFailed;
  failure.step = command;
  return false;
}

bool run_copies(const CopyLine* lines, std::size_t count, Failure& failure) {
  CopyLog log;
  if (!log.make(failure, (std::string(lines[0].command) + kLogName).c_str())) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!run_copy(lines[i], log, failure)) return false;
  return true;
}

// What the failure screen says of a name the unpacker could not unpack.
Failure unpack_problem(const UnpackFailure& failed, const std::string& temporary) {
  const std::string& name = failed.name;
  switch (failed.error) {
    case UnpackError::kNotBare:
    case UnpackError::kTooLong:
      return {0, "", "The diskette's list names " + name + ", not a file of the target.",
              kCheckDiskette};
    case UnpackError::kMissing:
      return {0, "", name + ", named in the list, is not on the diskette.", kCheckDiskette};
    case UnpackError::kDamaged:
      return {0, "", name + " is damaged on the diskette.", kCheckDiskette};
    case UnpackError::kNoTemporary:
      return cannot_make(temporary, 0);
    case UnpackError::kWriteFailed:
      return {0, "", "The target " + current_directory() + " is full: " + name +
                         " could not be unpacked.", kMakeRoom};
    case UnpackError::kNotReplaced:
      return {0, "", "The target file " + target_file(name) + " could not be replaced.",
              kMakeWritable};
    case UnpackError::kLeftInTemporary:
      return {0, "", "The target file " + target_file(name) + " could not be made; its " +
                         "data are in " + temporary + ".", kCheckTarget};
  }
  return {};
}

bool run_unpack(con::Console& console, const char* list_name, Failure& failure) {
  UnpackTally tally;
  unpack_list(console, list_name, &tally);
  if (tally.ok()) return true;
  if (!tally.list_opened) {
    failure = {0, "", std::string("The list file ") + list_name + " could not be read.",
               kCheckDiskette};
  } else if (tally.interrupted) {
    failure = interrupted();
  } else if (!tally.failed.empty()) {
    // The target's fault first: it may have spoiled what the diskette gave.
    auto first = std::find_if(tally.failed.begin(), tally.failed.end(),
                              [](const UnpackFailure& f) { return target_at_fault(f.error); });
    if (first == tally.failed.end()) first = tally.failed.begin();
    failure = unpack_problem(*first, tally.temporary);
    if (tally.failed.size() > 1)
      failure.reason += " (" + std::to_string(tally.failed.size() - 1) + " more)";
  } else {
    failure = {0, "", "There was not enough memory to unpack.", kFreeMemory};
  }
  failure.exit_code = kExitUnpackFailed;
  failure.step = std::string("unpacking the files named in ") + list_name;
  return false;
}

// `text` on the rows from `row`, at most `rows` of them, broken after a
// blank or a separator so that each fits from `column` to column 80.
void put_wrapped(con::Console& console, int16_t row, int16_t column, int rows, std::string text) {
  const std::size_t width = 81 - column;
  for (int r = 0; r < rows && !text.empty(); ++r) {
    std::size_t cut = text.size();
    if (cut > width) {
      cut = text.find_last_of(" \\", width - 1);
      cut = cut == std::string::npos || cut == 0 ? width : cut + 1;
      if (r == rows - 1) text = text.substr(0, width - 3) + "...", cut = width;
    }
    put_text_at(console, static_cast<int16_t>(row + r), column, text.substr(0, cut).c_str());
    text.erase(0, cut);
  }
}

// The screen of a failed run, in place of the success boxes and the notes.
int show_failure(con::Console& console, const InstallHandOver& state, const Failure& failure) {
  console._settextcolor(state.saved_colour);
  console._clearscreen(con::_GCLEARSCREEN);
  console._settextcolor(kColourFailed);
  draw_box(console, 1, 15, "  SOLVANE STUDIO is not properly installed !  ");
  console._settextcolor(kColourNotes);
  put_text_at(console, 5, 5, "The installation stopped at this step:");
  put_wrapped(console, 7, 9, 1, failure.step);
  put_wrapped(console, 8, 9, 2, failure.reason);
  put_wrapped(console, 11, 5, 1, failure.advice);
  // The prompt that follows the installer starts on a row of its own.
  console._settextposition(13, 1);
  console._settextcolor(state.saved_colour);
  return failure.exit_code;
}

// The package files, in the installation directory.
bool install_package(con::Console& console, InstallHandOver& state, Failure& failure) {
  state.screen_row += 1;
  console._settextcolor(kColourLoading);
  put_text_at(console, state.screen_row, 20, "Loading Solvane Studio ......");

  // The launcher has no use in the installation directory, also after a
  // failed copy; it is removed only when it came from the diskette, so
  // that a file of the user's of that name stays.
  const bool launcher_shipped = !find_all("a:\\install.exe").empty();
  bool ok = run_copies(kPackageCopies, std::size(kPackageCopies), failure);
  if (launcher_shipped) dos::remove("install.exe");
  if (ok) ok = run_unpack(console, "svfile1.msg", failure);
  if (ok) {
    console._settextcolor(state.saved_colour);
    console._clearscreen(con::_GCLEARSCREEN);
    console._settextcolor(kColourBox);
    draw_box(console, 1, 15, "    SOLVANE STUDIO successfully installed !  ");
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
    const std::vector<Found> entry = find_all("demo");
    failure = {kExitDemoDirFailed, "making the directory DEMO",
               entry.empty() ? "The target " + current_directory() +
                                   " is read-only: DEMO could not be made."
                             : "The target holds a file " + target_file(entry.front().name) +
                                   " in the way.",
               entry.empty() ? kMakeWritable : kMoveAside};
    return false;
  }
  console._settextcolor(kColourLoading);
  put_text_at(console, 4, 20, "Loading DEMO.......");

  bool ok = run_copies(kDemoCopies, std::size(kDemoCopies), failure) &&
            run_unpack(console, "..\\svfile2.msg", failure);
  if (ok) {
    console._settextcolor(kColourBox);
    draw_box(console, 4, 15, "  SOLVANE STUDIO DEMO successfully installed !  ");
    state.screen_row = 7;
  }
  dos::chdir("..");
  return ok;
}

// The closing notes, on a screen of their own.
void show_closing_notes(con::Console& console, const InstallHandOver& state) {
  console._settextcolor(state.saved_colour);
  console._clearscreen(con::_GCLEARSCREEN);
  console._settextcolor(kColourNotes);
  for (const auto& note : kClosingNotes)
    put_text_at(console, note.row, 5, note.text);
}

}  // namespace

int run_install(con::Console& console, const InstallHandOver& handed_over) {
  InstallHandOver state = handed_over;
  Failure failure;
  bool ok;
  {
    // While files go in, Ctrl-C and the ending signals wait: the copies and
    // the unpacker stop at the next file on one, the run's own files (its
    // log, a temporary file) go, and then the signal acts: Ctrl-C ends the
    // run at the next drawing, as it does at the prompts.
    HeldSignals held(kEndingSignals);
    ok = install_package(console, state, failure) &&
         (state.install_choice != 2 || install_demo(console, state, failure));
  }
  if (!ok) return show_failure(console, state, failure);

  // The display set-up, with no arguments (argv[0] is its own name).
  // Whether it ran, and how it ended, does not change the installation.
  // It gets the terminal handed over; Ctrl-C in it ends the installer too.
  console.run_program([] { return dos::spawnl(dos::P_WAIT, "scrcfg.exe", nullptr); });

  show_closing_notes(console, state);
  console._settextcolor(state.saved_colour);  // the notes stay on the screen
  return 0;
}
