// The installation dialog, as a set of short steps over one DialogState.
//
// Screen layout: everything is written from column 7 (column 8 on the
// summary) at `screen_row`, which each step moves; prompts end in blanks so
// that a rewritten prompt wipes the earlier answer. Rows 3-14 (title, menu
// box, menu prompt) stay on the screen until the summary clears it.
//
// The steps, each returning the next one:
//   menu           the menu key: 1, 2 or 3 (quit)
//   suggest        C:\SOLVANE, yes or no
//   path_entry     a typed Drive:\Directory line
//   drive_test     drive, free space and the path's names
//   ask_again      "Invalid drive or directory name..." (path again or quit)
//   space_test     the choice's need against the free space
//   existence_test the target drive is selected; does the target exist?
//   create_tree    make and enter each component
//   summary        what will happen, and the go-ahead (or the rollback)
//
// Nothing is made on disk before create_tree. A path is checked whole
// before it: its length, at most nine components, each a DOS name once cut
// to 8 characters, no "." or "..", no wildcard, no component that exists
// as a plain file, and not A:'s folder or a folder inside it, under any
// drive letter (the package's source); a refused path gets the same
// question as a bad drive. Only directories this run made are ever
// removed: on "n" at the summary, and on Ctrl-C or an ending signal there
// (held back from the first directory made to the answer, so that it can
// act only once they are gone).
//
// Every step returns the next one, or quit (the user's end, exit code 0)
// or interrupted (the console was interrupted: the dialog draws nothing
// more and returns).
#include "installer/dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "installer/screen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

// The menu prompt's row and the column where the chosen digit shows.
constexpr int16_t kMenuRow = 14, kMenuKeyColumn = 30;

constexpr std::string_view kTitle =
    ">>-----------  TARVEK SOLVANE STUDIO V2.1 INSTALLATION  ----------<<";
constexpr std::string_view kNotice =
    "           Please follow the instructions on the screen.            ";
static_assert(kTitle.size() == 68 && kNotice.size() == 68);

// The input line's first column: the typed path is echoed from there and
// runs on at the next row's start past column 80.
constexpr int16_t kInputColumn = 10;

// Blanks for what the dialog's own wipes leave: columns 63-80 of the input
// row, and a whole row.
constexpr const char* kRowTail = "                  ";
constexpr const char* kFullRow =
    "                                                                                ";

constexpr const char* kInvalidPath =
    "Invalid drive or directory name, Specify again (Y/N)?";

enum class Step {
  menu,
  suggest,
  path_entry,
  drive_test,
  ask_again,
  space_test,
  existence_test,
  create_tree,
  summary,
  go_ahead,     // the dialog's ends
  quit,
  interrupted,
};

void set_colour(con::Console& console, int16_t colour) { console._settextcolor(colour); }

void wipe_row(con::Console& console, int16_t row) {
  console._settextposition(row, 7);
  blank_line(console);
}

bool is_yes(char answer) { return answer == 'y' || answer == 'Y'; }

// ---- Start and title --------------------------------------------------------

void start(con::Console& console, DialogState& s) {
  dos::system("cls");
  s.saved_colour = console._gettextcolor();
  console._wrapon(con::_GWRAPOFF);
  console._clearscreen(con::_GCLEARSCREEN);
}

void title_screen(con::Console& console, DialogState& s) {
  s.screen_row = 3;
  set_colour(console, kGreen);
  put_text_at(console, s.screen_row++, 7, kTitle.data());
  put_text_at(console, s.screen_row++, 7, kNotice.data());
  ++s.screen_row;
  put_text_at(console, s.screen_row++, 7,
              "We help you to install Solvane Studio on your hard disk by");
  put_text_at(console, s.screen_row++, 7, "copying Solvane Studio and Demo files.");
  ++s.screen_row;
  set_colour(console, kBrown);
  draw_box(console, s.screen_row, 12,
           {"  Enter '1'  to install Solvane Studio.            ",
            "        '2'  to install Solvane Studio and Demo.   ",
            "        '3'  to quit.                              "});
  s.screen_row += 5;
}

// ---- Menu and target path ---------------------------------------------------

Step menu(con::Console& console, DialogState& s) {
  for (;;) {
    set_colour(console, kBrown);
    put_text_at(console, kMenuRow, 7, "Specify your choice ->      ");
    console._settextposition(kMenuRow, kMenuKeyColumn);
    int key = read_key(console);
    if (key == kKeyInterrupted) return Step::interrupted;
    s.install_choice = static_cast<int16_t>(key - '0');
    if (s.install_choice < 1 || s.install_choice > 3) continue;
    const char digit[2] = {static_cast<char>(key), '\0'};
    console._outtext(digit);
    if (s.install_choice != 3) return Step::suggest;
    dos::system("cls");
    abort_install(console, s.saved_colour);
    return Step::quit;
  }
}

Step suggest(con::Console& console, DialogState& s) {
  s.screen_row += 2;
  set_colour(console, kBrown);
  put_text_at(console, s.screen_row, 7, "We suggest the following directory ->");
  console._settextposition(s.screen_row, 45);
  ++s.screen_row;
  set_colour(console, kGreen);
  console._outtext("C:\\SOLVANE");
  set_colour(console, kBrown);
  put_text_at(console, s.screen_row, 7, "Do you want to install in this directory (Y/N)?");
  if (ask_yes_no(console, s.yn_answer) == kKeyInterrupted) return Step::interrupted;
  if (!is_yes(s.yn_answer)) return Step::path_entry;
  // Shown in upper case, used in lower case: the directory is made as typed.
  s.default_taken = 1;
  s.echo_rows_below = 0;
  s.target_path = "C:\\solvane";
  s.typed_path = s.target_path;
  s.dir_part = "\\solvane";
  return Step::drive_test;
}

Step path_entry(con::Console& console, DialogState& s) {
  const int16_t p = s.screen_row;
  s.default_taken = 0;
  put_text_at(console, p, 7,
              "Specify the path (Drive:\\Directory) for Solvane Studio installation.");
  set_colour(console, kGreen);
  put_text_at(console, p + 1, 7, "->                                                      ");
  // The line reader echoes as DOS does, going on at the next row's start
  // past column 80; what an earlier long line left there, and beyond the
  // columns that the wipes and the blanks above cover, goes too.
  put_text_at(console, p + 1, 63, kRowTail);
  put_text_at(console, p + 2, 1, kFullRow);
  console._settextposition(p + 1, kInputColumn);

  // One character more than a path may have, so that a line too long is
  // seen and refused (by path_acceptable) instead of cut; its echo then
  // ends on the next row, which the lines above clear.
  char line[kMaxTypedPath + 2];
  if (console.gets(line, sizeof line) == nullptr) return Step::interrupted;
  // A line that ran past column 80 took the next row too: what follows
  // stands below it.
  s.echo_rows_below = kInputColumn - 1 + std::strlen(line) > con::kColumns ? 1 : 0;
  s.screen_row = static_cast<int16_t>(p + 2 + s.echo_rows_below);
  s.typed_path = line;
  s.target_path = s.typed_path + "\\";
  // The directory part: all of the text after a drive, with the appended
  // separator.
  s.dir_part = s.target_path.size() >= 2 && s.target_path[1] == ':' ? s.target_path.substr(2)
                                                                    : s.target_path;
  return Step::drive_test;
}

// ---- Drive, names and space -------------------------------------------------

constexpr const char* kSeparators = "\\/";

// The drive the run copies the package from (A:).
constexpr int16_t kSourceDrive = 1;

bool has_wildcard_or_bad_char(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == ' ' || std::strchr("\"*+,/:;<=>?[\\]|", c)) return true;
  }
  return false;
}

// True when `path` names an existing plain file (not a directory).
bool is_plain_file(const std::string& path) {
  dos::find_t found;
  if (dos::_dos_findfirst(path.c_str(), dos::_A_SUBDIR, &found) != 0) return false;
  return (found.attrib & dos::_A_SUBDIR) == 0;
}

// The directory names of `dir` in order, as typed; either separator, runs
// of them skipped.
std::vector<std::string> typed_components(std::string_view dir) {
  std::vector<std::string> parts;
  std::string_view rest = dir;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(kSeparators), rest.size());
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return parts;
}

// A name as the tree is made of it: its first 8 characters, dot included.
std::string_view made_name(std::string_view typed) { return typed.substr(0, 8); }

std::string drive_root(const DialogState& s) {
  return std::string(1, static_cast<char>('@' + s.target_drive)) + ":";
}

// The checks that keep a bad path from making anything, all in this one
// place: a line of at most kMaxTypedPath characters, at most nine
// components, each a DOS name once cut to 8 characters (as the tree is
// made), none "." or "..", no wildcard, and none, typed or cut, that exists
// as a plain file on the way down from the drive's root. A target in the
// diskette's folder is refused too, by whatever drive letter it is reached
// (A:\SUB, or C:\ when C: is the diskette's folder or lies inside it): the
// run would copy the package onto itself, unpack and delete there. The
// target (and for choice 2 its DEMO), or the deepest part of it that is
// there, is compared with A:'s folder as a host folder, itself and each of
// its parents.
bool path_acceptable(const DialogState& s) {
  if (s.typed_path.size() > kMaxTypedPath) return false;
  const std::vector<std::string> parts = typed_components(s.dir_part);
  if (parts.size() > kMaxComponents) return false;
  std::string typed = drive_root(s), cut = typed;
  for (const std::string& whole : parts) {
    std::string_view made = made_name(whole);
    if (has_wildcard_or_bad_char(whole) || made == "." || made == ".." ||
        !dos::is_valid_name(made)) {
      return false;
    }
    typed += "\\";
    typed += whole;
    cut += "\\";
    cut += made;
    if (is_plain_file(typed) || is_plain_file(cut)) return false;
  }
  // The demonstration files go to DEMO below the target, which may be the
  // diskette's folder even when the target itself is not.
  if (s.install_choice == 2 && dos::inside_drive((cut + "\\DEMO\\").c_str(), kSourceDrive))
    return false;
  return !dos::inside_drive((cut + "\\").c_str(), kSourceDrive);
}

// The target as the tree walk will make it: "X:\NAME\NAME" with every name
// cut; "X:" for the drive's root.
std::string made_path(const DialogState& s) {
  std::string path = drive_root(s);
  for (const std::string& whole : typed_components(s.dir_part)) {
    path += "\\";
    path += made_name(whole);
  }
  return path;
}

Step drive_test(DialogState& s) {
  char letter = s.target_path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  s.target_drive = static_cast<int16_t>(letter - 64);
  // Only A: to Z: are drives; any other first character (one that would
  // give 0, the current drive) is not.
  dos::diskfree_t info;
  if (s.target_path[1] != ':' || letter < 'A' || letter > 'Z' ||
      dos::_dos_getdiskfree(static_cast<unsigned>(s.target_drive), &info) != 0) {
    return Step::ask_again;
  }
  // Divide first, then the two products, in double precision. Free space
  // of 2 TiB or more does not fit the 32-bit count: it is taken as the
  // largest count instead of wrapping to a negative one.
  double kb = info.bytes_per_sector / 1024.0 * info.avail_clusters * info.sectors_per_cluster;
  s.free_kb = kb >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(kb);
  if (!path_acceptable(s)) return Step::ask_again;
  return Step::space_test;
}

// Back to the path prompt from a question at row `m`, the row below the
// echo of the typed path: the prompt comes back two rows above that echo
// (path_entry wipes the rows of the echo).
Step back_to_path_entry(DialogState& s, int16_t m) {
  s.screen_row = static_cast<int16_t>(m - 2 - s.echo_rows_below);
  s.echo_rows_below = 0;
  return Step::path_entry;
}

Step ask_again(con::Console& console, DialogState& s) {
  const int16_t m = s.screen_row;
  set_colour(console, kBrown);
  put_text_at(console, m, 7, kInvalidPath);
  if (ask_yes_no(console, s.yn_answer) == kKeyInterrupted) return Step::interrupted;
  if (!is_yes(s.yn_answer)) {
    abort_install(console, s.saved_colour);
    return Step::quit;
  }
  wipe_row(console, m);
  wipe_row(console, m - 1);
  return back_to_path_entry(s, m);
}

Step space_test(con::Console& console, DialogState& s) {
  const int32_t need = s.install_choice == 1 ? package_kb : package_kb + demo_kb;
  if (need < s.free_kb) return Step::existence_test;
  set_colour(console, kGreen);
  ++s.screen_row;
  put_text_at(console, s.screen_row, 7,
              s.install_choice == 1
                  ? "Drive   doesn't have enough space for Solvane Studio."
                  : "Drive   doesn't have enough space for Solvane Studio and Demo.");
  const char letter[2] = {static_cast<char>(s.target_drive + 64), '\0'};
  put_text_at(console, s.screen_row, 13, letter);
  if (s.install_choice == 1) return Step::quit;  // the screen stays as it is
  ++s.screen_row;
  put_text_at(console, s.screen_row, 7, "Press any key to change your choice.");
  if (read_key(console) == kKeyInterrupted) return Step::interrupted;
  while (s.screen_row > kMenuRow) {
    wipe_row(console, s.screen_row);
    --s.screen_row;
  }
  set_colour(console, kBrown);
  return Step::menu;
}

// ---- Target directory ------------------------------------------------------

Step existence_test(con::Console& console, DialogState& s) {
  unsigned drives;
  dos::_dos_setdrive(static_cast<unsigned>(s.target_drive), &drives);
  dos::chdir("\\");
  dos::find_t found;
  bool existed = dos::_dos_findfirst(s.typed_path.c_str(), dos::_A_SUBDIR, &found) == 0;
  // A typed name longer than 8 characters (or a final separator) hides a
  // target that the walk would enter all the same: look for that one too,
  // so that its files are not overwritten without the warning. It is then
  // shown as it will be used.
  const std::string made = made_path(s);
  bool made_existed = false;
  if (!existed && made.size() > 2 &&
      dos::_dos_findfirst(made.c_str(), dos::_A_SUBDIR, &found) == 0) {
    existed = made_existed = true;
  }
  if (!existed) {
    s.target_existed = 0;
    s.target_path.resize(2);
    return Step::create_tree;
  }
  s.target_existed = 1;
  const int16_t m = s.screen_row;
  set_colour(console, kBrown);
  put_text_at(console, m, 7, "Path name already exists. Install in this directory and");
  put_text_at(console, m + 1, 7, "overwrite existing files (Y/N)?");
  if (ask_yes_no(console, s.yn_answer) == kKeyInterrupted) return Step::interrupted;
  if (!is_yes(s.yn_answer)) {
    wipe_row(console, m + 1);
    wipe_row(console, m);
    return back_to_path_entry(s, m);
  }
  if (made_existed) {
    s.target_path = made;
  } else if (s.default_taken == 0) {
    s.target_path.pop_back();
  }
  return Step::create_tree;
}

// Climbs out of the `component_count` entered components, removing on the
// way those this run made; the current directory ends at the drive's root.
void leave_tree(DialogState& s) {
  for (int k = s.component_count - 1; k >= 0; --k) {
    dos::chdir("..");
    if (s.made_here[k]) dos::rmdir(s.path_components[k].c_str());
    s.made_here[k] = false;
  }
  s.component_count = 0;
}

Step create_tree(con::Console& console, DialogState& s) {
  // path_acceptable has seen to it that there are at most kMaxComponents.
  s.path_components = typed_components(s.dir_part);
  s.made_here.assign(s.path_components.size(), false);
  s.component_count = 0;

  if (s.path_components.empty()) {
    // The drive's root: nothing to make.
    if (s.target_path.back() != '\\') s.target_path += '\\';
    return Step::summary;
  }
  for (std::size_t k = 0; k < s.path_components.size(); ++k) {
    std::string& name = s.path_components[k];
    name = std::string(made_name(name));
    // Making an existing directory fails and it is simply entered; a
    // directory that can be neither made nor entered ends the walk.
    s.made_here[k] = dos::mkdir(name.c_str()) == 0;
    if (dos::chdir(name.c_str()) != 0) {
      if (s.made_here[k]) dos::rmdir(name.c_str());
      s.made_here[k] = false;
      leave_tree(s);
      if (s.target_existed) {
        wipe_row(console, s.screen_row + 1);
        wipe_row(console, s.screen_row);
      }
      return Step::ask_again;
    }
    if (s.target_existed == 0) {
      s.target_path += "\\" + name;
    }
    ++s.component_count;
  }
  return Step::summary;
}

// ---- Summary ----------------------------------------------------------------

Step summary(con::Console& console, DialogState& s) {
  set_colour(console, s.saved_colour);
  console._clearscreen(con::_GCLEARSCREEN);
  s.screen_row = 4;
  set_colour(console, kGreen);
  console._settextposition(4, 8);
  s.screen_row = 5;
  dos::strupr(s.target_path.data());
  console._outtext("Solvane Studio will be installed in ");
  console._outtext(s.target_path.c_str());
  if (s.install_choice == 2) {
    console._settextposition(5, 8);
    s.screen_row = 6;
    console._outtext("Solvane Studio DEMO will be installed in ");
    console._outtext(s.target_path.c_str());
    if (s.target_path.size() != 3) console._outtext("\\");
    console._outtext("DEMO");
  }
  ++s.screen_row;
  if (s.target_existed == 1) {
    set_colour(console, kRed);
    put_text_at(console, s.screen_row, 8,
                "Existing files having the same name will be overwritten.");
    s.screen_row += 2;
  }
  set_colour(console, kGreen);
  put_text_at(console, s.screen_row, 8,
              "Solvane Studio will configure your other hardware and peripherals");
  put_text_at(console, s.screen_row + 1, 8, "after this installation.");
  s.screen_row += 3;
  set_colour(console, kCyan);
  put_text_at(console, s.screen_row, 8, "Enter 'y' to continue, or 'n' to quit. ");
  const bool interrupted = ask_yes_no(console, s.yn_answer) == kKeyInterrupted;
  ++s.screen_row;
  console._settextposition(s.screen_row, 1);
  if (!interrupted && is_yes(s.yn_answer)) return Step::go_ahead;
  // "n", Ctrl-C or an ending signal: take back what this run made, deepest
  // first; for "n" the abort box.
  leave_tree(s);
  if (interrupted) return Step::interrupted;
  abort_install(console, s.saved_colour);
  return Step::quit;
}

// The steps from the first directory made to the answer at the summary.
// The ending signals wait meanwhile, so that the directories go before
// one acts; the key wait at the summary ends on one (the console passes
// it up as an interruption).
Step make_and_confirm(con::Console& console, DialogState& s) {
  HeldSignals held(kEndingSignals);
  Step step = create_tree(console, s);
  if (step == Step::summary) step = summary(console, s);
  return step;
}

}  // namespace

DialogEnd installation_dialog(con::Console& console, DialogState& s) {
  start(console, s);
  title_screen(console, s);
  Step step = Step::menu;
  for (;;) {
    switch (step) {
      case Step::menu: step = menu(console, s); break;
      case Step::suggest: step = suggest(console, s); break;
      case Step::path_entry: step = path_entry(console, s); break;
      case Step::drive_test: step = drive_test(s); break;
      case Step::ask_again: step = ask_again(console, s); break;
      case Step::space_test: step = space_test(console, s); break;
      case Step::existence_test: step = existence_test(console, s); break;
      case Step::create_tree: step = make_and_confirm(console, s); break;
      case Step::summary: step = summary(console, s); break;
      case Step::go_ahead: return DialogEnd::go_ahead;
      case Step::quit: return DialogEnd::quit;
      case Step::interrupted: return DialogEnd::interrupted;
    }
  }
}
