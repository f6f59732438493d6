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

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "installer/screen.h"
#include "installer/unpack_list.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace {

// Exit codes of a failed run (0 is a complete installation).
constexpr int kExitCopyFailed = 2;
constexpr int kExitUnpackFailed = 3;
constexpr int kExitDemoDirFailed = 4;

constexpr int16_t kColourLoading = 19;  // blinking cyan
constexpr int16_t kColourBox = 3;       // cyan
constexpr int16_t kColourNotes = 2;     // green
constexpr int16_t kColourFailed = 4;    // red

// Each copy line and the pattern on A: it copies.
struct CopyLine {
  const char* command;
  const char* source;
};

constexpr CopyLine kPackageCopies[] = {
    {"copy a:\\*.exe >> qef.log", "a:\\*.exe"},
    {"copy a:\\*.sys >> qef.log", "a:\\*.sys"},
    {"copy a:\\*.msg >> qef.log", "a:\\*.msg"},
    {"copy a:\\*.hlp >> qef.log", "a:\\*.hlp"},
    {"copy a:\\*.mnu >> qef.log", "a:\\*.mnu"},
    {"copy a:\\*.ipl >> qef.log", "a:\\*.ipl"},
    {"copy a:\\*.dat >> qef.log", "a:\\*.dat"},
    {"copy a:\\svlogo.tif >> qef.log", "a:\\svlogo.tif"},
};

// Two blanks stand before ">>" in these.
constexpr CopyLine kDemoCopies[] = {
    {"copy a:\\image1.tif  >> qef.log", "a:\\image1.tif"},
    {"copy a:\\image2.tif  >> qef.log", "a:\\image2.tif"},
    {"copy a:\\image3.tif  >> qef.log", "a:\\image3.tif"},
    {"copy a:\\svtour.dat  >> qef.log", "a:\\svtour.dat"},
    {"copy a:\\tour.dat  >> qef.log", "a:\\tour.dat"},
    {"copy a:\\*.bat  >> qef.log", "a:\\*.bat"},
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

// What the failure screen says: the step and why it failed.
struct Failure {
  int exit_code = 0;
  std::string step;
  std::string reason;
};

// A three-row box of single-line frame characters around `text`, from
// (row, column).
void draw_box(int16_t row, int16_t column, const std::string& text) {
  std::string rule(text.size(), '\xC4');
  put_text_at(row, column, ("\xDA" + rule + "\xBF").c_str());
  put_text_at(row + 1, column, ("\xB3" + text + "\xB3").c_str());
  put_text_at(row + 2, column, ("\xC0" + rule + "\xD9").c_str());
}

struct Found {
  std::string name;
  uint32_t size;
};

// Normal files matching `pattern` (a DOS path with wildcards).
std::vector<Found> find_all(const std::string& pattern) {
  std::vector<Found> found;
  dos::find_t entry{};
  for (unsigned rc = dos::_dos_findfirst(pattern.c_str(), dos::_A_NORMAL, &entry);
       rc == 0; rc = dos::_dos_findnext(&entry))
    found.push_back({entry.name, entry.size});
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

// Runs one copy line and checks, with the interpreter's count, that its
// pattern matched on A: and that every matched file was copied.
bool run_copy(const CopyLine& line, Failure& failure) {
  std::string reason;
  if (dos::system(line.command) != 0) {
    reason = "The command interpreter could not run it.";
  } else if (const dos::CopyOutcome& outcome = dos::last_copy(); outcome.matched == 0) {
    reason = std::string("No file on the diskette matches ") + line.source + ".";
  } else if (outcome.copied < outcome.matched) {
    const std::vector<std::string> missing = missing_copies(line.source);
    reason = missing.empty() ? "Only " + std::to_string(outcome.copied) + " of " +
                                   std::to_string(outcome.matched) + " files were copied."
                             : "Not copied: " + name_list(missing);
  }
  if (reason.empty()) return true;
  failure = {kExitCopyFailed, line.command, reason};
  return false;
}

bool run_copies(const CopyLine* lines, std::size_t count, Failure& failure) {
  for (std::size_t i = 0; i < count; ++i)
    if (!run_copy(lines[i], failure)) return false;
  return true;
}

bool run_unpack(const char* list_name, Failure& failure) {
  UnpackTally tally;
  unpack_list(list_name, &tally);
  if (tally.ok()) return true;
  failure = {kExitUnpackFailed, std::string("unpacking the files named in ") + list_name, ""};
  if (!tally.list_opened)
    failure.reason = "The list file could not be read.";
  else if (!tally.failed.empty())
    failure.reason = "Not unpacked: " + name_list(tally.failed);
  else
    failure.reason = "There was not enough memory to unpack.";
  return false;
}

// The screen of a failed run, in place of the success boxes and the notes.
int show_failure(const InstallHandOver& state, const Failure& failure) {
  con::_settextcolor(state.saved_colour);
  con::_clearscreen(con::_GCLEARSCREEN);
  con::_settextcolor(kColourFailed);
  draw_box(1, 15, "  SOLVANE STUDIO is not properly installed !  ");
  con::_settextcolor(kColourNotes);
  put_text_at(5, 5, "The installation stopped at this step:");
  put_text_at(7, 9, failure.step.c_str());
  put_text_at(8, 9, failure.reason.c_str());
  put_text_at(10, 5, "Check the diskette in drive A: and run INSTALL again.");
  // The prompt that follows the installer starts on a row of its own.
  con::_settextposition(12, 1);
  con::_settextcolor(state.saved_colour);
  return failure.exit_code;
}

// The package files, in the installation directory.
bool install_package(InstallHandOver& state, Failure& failure) {
  state.screen_row += 1;
  con::_settextcolor(kColourLoading);
  put_text_at(state.screen_row, 20, "Loading Solvane Studio ......");

  bool ok = run_copies(kPackageCopies, std::size(kPackageCopies), failure);
  // The launcher has no use in the installation directory, also after a
  // failed copy.
  dos::remove("install.exe");
  if (ok) ok = run_unpack("svfile1.msg", failure);
  if (ok) {
    con::_settextcolor(state.saved_colour);
    con::_clearscreen(con::_GCLEARSCREEN);
    con::_settextcolor(kColourBox);
    draw_box(1, 15, "    SOLVANE STUDIO successfully installed !  ");
    state.screen_row = 4;
  }
  dos::remove("qef.log");
  return ok;
}

// The demonstration files, in "demo" below the installation directory.
bool install_demo(InstallHandOver& state, Failure& failure) {
  dos::mkdir("demo");  // it may be there from an earlier installation
  if (dos::chdir("demo") != 0) {
    failure = {kExitDemoDirFailed, "making the directory DEMO",
               "The directory could not be made or entered."};
    return false;
  }
  con::_settextcolor(kColourLoading);
  put_text_at(4, 20, "Loading DEMO.......");

  bool ok = run_copies(kDemoCopies, std::size(kDemoCopies), failure) &&
            run_unpack("..\\svfile2.msg", failure);
  if (ok) {
    con::_settextcolor(kColourBox);
    draw_box(4, 15, "  SOLVANE STUDIO DEMO successfully installed !  ");
    state.screen_row = 7;
  }
  dos::remove("qef.log");
  dos::chdir("..");
  return ok;
}

// The closing notes, on a screen of their own.
void show_closing_notes(const InstallHandOver& state) {
  con::_settextcolor(state.saved_colour);
  con::_clearscreen(con::_GCLEARSCREEN);
  con::_settextcolor(kColourNotes);
  for (const auto& note : kClosingNotes)
    put_text_at(note.row, 5, note.text);
}

}  // namespace

int run_install(const InstallHandOver& handed_over) {
  InstallHandOver state = handed_over;
  Failure failure;
  if (!install_package(state, failure)) return show_failure(state, failure);
  if (state.install_choice == 2 && !install_demo(state, failure))
    return show_failure(state, failure);

  // The display set-up, with no arguments (argv[0] is its own name).
  // Whether it ran, and how it ended, does not change the installation.
  // It gets the terminal handed over; Ctrl-C in it ends the installer too.
  con::run_program([] { return dos::spawnl(dos::P_WAIT, "scrcfg.exe", nullptr); });

  show_closing_notes(state);
  con::_settextcolor(state.saved_colour);  // the notes stay on the screen
  return 0;
}
