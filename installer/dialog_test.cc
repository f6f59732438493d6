// The dialog on the in-memory console and drives in temporary folders.
//
// Each case sets up the drive map, starts the DOS layer afresh in A:, runs
// the dialog with the given keys in this process and reads back how it
// ended (the keys running out interrupt it, as Ctrl-C does), the screen,
// the current DOS directory and the hand-over. The folders are checked on
// the host.
#include "installer/dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "installer/screen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_test_support.h"
#include "tests/support/case_name.h"

namespace fs = std::filesystem;

namespace {

// ---- How a dialog ended ----------------------------------------------------

struct Outcome {
  DialogEnd end = DialogEnd::interrupted;
  bool handed_over = false;
  InstallHandOver hand_over{};
  std::string rows[con::kRows + 1];   // rows[1..25], 80 CP437 bytes each
  std::string attrs[con::kRows + 1];  // the attribute bytes of each row
  std::string dos_cwd;                // current drive and directory, "X:\..."

  std::string text(int row, int column, size_t length) const {
    return rows[row].substr(column - 1, length);
  }
};

// Temporary drives: A: (the diskette and the start folder), C:, D:, and E:,
// which is always short of space.
class Drives {
 public:
  Drives() {
    root_ = fs::temp_directory_path() /
            ("svdialog-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    for (const char* d : {"a", "c", "d", "e"}) fs::create_directories(root_ / d);
    env_["DOSDRIVE_A"] = (root_ / "a").string();
    env_["DOSDRIVE_C"] = (root_ / "c").string();
    env_["DOSDRIVE_D"] = (root_ / "d").string();
    env_["DOSDRIVE_E"] = (root_ / "e").string();
    env_["DOSDRIVE_E_FREE"] = "10,2,512";
  }
  ~Drives() {
    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path drive(char letter) const { return root_ / std::string(1, static_cast<char>(std::tolower(letter))); }
  /// Maps drive `letter` to `folder` (below the drives' folder) instead.
  void map(char letter, const std::string& folder) {
    fs::create_directories(root_ / folder);
    env_[std::string("DOSDRIVE_") + letter] = (root_ / folder).string();
  }
  /// DOSDRIVE_<letter>_FREE as "clusters,sectors,bytes".
  void set_free(char letter, const std::string& value) {
    env_[std::string("DOSDRIVE_") + letter + "_FREE"] = value;
  }

  /// Every entry of the drives, as relative paths ("c/solvane/").
  std::set<std::string> tree() const {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      all.insert(fs::relative(e.path(), root_).string() + (e.is_directory() ? "/" : ""));
    return all;
  }

  /// Runs `body` with this drive map, a memory console fed with `keys`,
  /// and the DOS layer started afresh with A: current.
  Outcome run(const std::string& keys,
              const std::function<DialogEnd(con::Console&)>& body) const {
    for (char l = 'A'; l <= 'Z'; ++l) {
      unsetenv((std::string("DOSDRIVE_") + l).c_str());
      unsetenv((std::string("DOSDRIVE_") + l + "_FREE").c_str());
    }
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    fs::current_path(root_ / "a");
    dos::testing::reset();
    Outcome o;
    if (!dos::init()) {
      ADD_FAILURE() << "the DOS layer did not start";
      return o;
    }
    con::Console console;
    console.open_memory(keys);
    dos::set_output([&console](std::string_view text) { console.put_stdout(text); });
    dos::set_clear_screen([&console] { console._clearscreen(con::_GCLEARSCREEN); });
    o.end = body(console);
    dos::set_output(nullptr);
    dos::set_clear_screen(nullptr);
    dos::set_host(nullptr);
    char cwd[dos::_MAX_PATH];
    o.dos_cwd = dos::getcwd(cwd, sizeof cwd) ? cwd : "?";
    for (int r = 1; r <= con::kRows; ++r) {
      o.rows[r] = console.row_text(r);
      o.attrs[r].resize(con::kColumns);
      for (int c = 1; c <= con::kColumns; ++c)
        o.attrs[r][c - 1] = static_cast<char>(console.cell(r, c).attr);
    }
    return o;
  }

  /// The whole dialog.
  Outcome dialog(const std::string& keys) const {
    DialogState state;
    Outcome o = run(keys, [&state](con::Console& console) {
      return installation_dialog(console, state);
    });
    o.handed_over = o.end == DialogEnd::go_ahead;
    if (o.handed_over) o.hand_over = hand_over(state);
    return o;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
  std::map<std::string, std::string> env_;
};

// ---- Screen checks ------------------------------------------------------------

uint8_t attr_of(int colour) { return static_cast<uint8_t>((colour & 15) | (colour & 16 ? 0x80 : 0)); }

// `text` stands at (row, column) in `colour`.
void expect_at(const Outcome& o, int row, int column, const std::string& text, int colour) {
  SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
  EXPECT_EQ(o.text(row, column, text.size()), text);
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(o.attrs[row][column - 1 + i]), attr_of(colour)) << "at column " << column + i;
  }
}

void expect_blank_row(const Outcome& o, int row) {
  EXPECT_EQ(o.rows[row], std::string(80, ' ')) << "row " << row;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::string kAbortBox[5] = {
    "\xDA" + std::string(57, '\xC4') + "\xBF",
    "\xB3 Solvane Studio is not properly installed on your system.\xB3",
    "\xB3 To install Solvane Studio, please run INSTALL again.    \xB3",
    "\xB3" + std::string(24, ' ') + "Thank you." + std::string(23, ' ') + "\xB3",
    "\xC0" + std::string(57, '\xC4') + "\xD9",
};

// The abort screen: the red box at rows 1-5 from column 7 and nothing else,
// the rest cleared in `colour`; A: current; the user's end (exit code 0).
void expect_abort_screen(const Outcome& o, int colour = 7) {
  EXPECT_EQ(o.end, DialogEnd::quit);
  for (int r = 1; r <= 5; ++r) {
    ASSERT_EQ(kAbortBox[r - 1].size(), 59u);
    expect_at(o, r, 7, kAbortBox[r - 1], 4);
    expect_at(o, r, 1, std::string(6, ' '), colour);
    expect_at(o, r, 66, std::string(15, ' '), colour);
  }
  for (int r = 6; r <= 25; ++r) expect_at(o, r, 1, std::string(80, ' '), colour);
  EXPECT_EQ(upper(o.dos_cwd.substr(0, 2)), "A:");
}

// The title screen and the menu box, as they stand until the summary.
void expect_title_screen(const Outcome& o) {
  expect_at(o, 3, 7, ">>-----------  TARVEK SOLVANE STUDIO V2.1 INSTALLATION  ----------<<", 2);
  EXPECT_EQ(o.text(4, 7, 68).size(), 68u);
  EXPECT_NE(o.text(4, 7, 68), std::string(68, ' '));
  // Centred under the title: as many blanks before the notice as after it,
  // give or take one.
  const std::string notice = o.text(4, 7, 68);
  const size_t lead = notice.find_first_not_of(' '), trail = 67 - notice.find_last_not_of(' ');
  EXPECT_LE(lead > trail ? lead - trail : trail - lead, 1u) << notice;
  expect_at(o, 4, 7, notice, 2);
  expect_blank_row(o, 5);
  expect_at(o, 6, 7, "We help you to install Solvane Studio on your hard disk by", 2);
  expect_at(o, 7, 7, "copying Solvane Studio and Demo files.", 2);
  expect_blank_row(o, 8);
  expect_at(o, 9, 12, "\xDA" + std::string(51, '\xC4') + "\xBF", 6);
  expect_at(o, 10, 12, "\xB3  Enter '1'  to install Solvane Studio.            \xB3", 6);
  expect_at(o, 11, 12, "\xB3        '2'  to install Solvane Studio and Demo.   \xB3", 6);
  expect_at(o, 12, 12, "\xB3        '3'  to quit.                              \xB3", 6);
  expect_at(o, 13, 12, "\xC0" + std::string(51, '\xC4') + "\xD9", 6);
}

const std::string kEnter = "\r";
const std::string kSpecify = "Specify the path (Drive:\\Directory) for Solvane Studio installation.";
const std::string kInvalid = "Invalid drive or directory name, Specify again (Y/N)?";
const std::string kShortOne = "Drive C doesn't have enough space for Solvane Studio.";

// Keys to the path prompt: choice 1, "n" to the suggestion.
std::string typed(const std::string& path, int choice = 1) {
  return std::to_string(choice) + "n" + path + kEnter;
}

// ---- Menu and title ----------------------------------------------------------

TEST(Dialog, TitleMenuAndIgnoredMenuKeys) {
  Drives d;
  d.set_free('C', "880,2,512");  // short for both choices
  // "x", "0", "4", F1, and Alt+N (0 and scan 0x31, the code of "1") are
  // ignored; "2" is taken. The keys run out at "Press any key".
  Outcome o = d.dialog(std::string("x04\0\x3b\0\x31", 7) + "2y");
  EXPECT_FALSE(o.handed_over);
  expect_title_screen(o);
  expect_at(o, 14, 7, "Specify your choice -> 2    ", 6);
  expect_blank_row(o, 15);
  expect_at(o, 16, 7, "We suggest the following directory ->", 6);
  expect_at(o, 16, 45, "C:\\SOLVANE", 2);
  expect_at(o, 17, 7, "Do you want to install in this directory (Y/N)?", 6);
  expect_at(o, 18, 7, "Drive C doesn't have enough space for Solvane Studio and Demo.", 2);
  expect_at(o, 19, 7, "Press any key to change your choice.", 2);
  EXPECT_FALSE(fs::exists(d.drive('C') / "solvane"));
}

TEST(Dialog, QuitAtTheMenu) {
  Drives d;
  Outcome o = d.dialog("3");
  expect_abort_screen(o);
  EXPECT_EQ(d.tree(), (std::set<std::string>{"a/", "c/", "d/", "e/"}));
}

TEST(AbortInstall, ClearsInTheGivenColourAndLeavesOnA) {
  Drives d;
  Outcome o = d.run("", [](con::Console& console) {
    unsigned n;
    dos::_dos_setdrive(3, &n);  // start from C:
    console._settextcolor(2);
    put_text_at(console, 20, 1, "left over");
    abort_install(console, 5);
    return DialogEnd::quit;
  });
  expect_abort_screen(o, 5);
}

// ---- Free space ----------------------------------------------------------------

struct SpaceCase {
  const char* why;
  char choice;
  const char* free;  // DOSDRIVE_C_FREE
  bool enough;
  // Shown by gtest in place of the bytes.
  friend void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.why; }
};

class DialogSpace : public testing::TestWithParam<SpaceCase> {};

// The need must be strictly below the free space in 1024-byte units.
TEST_P(DialogSpace, NeedAgainstFreeUnits) {
  const SpaceCase& c = GetParam();
  Drives d;
  d.set_free('C', c.free);
  // Short for choice 2: any key, back at the menu, then quit.
  Outcome o = d.dialog(std::string(1, c.choice) + "y" + (c.enough ? "y" : " 3"));
  if (c.enough) {
    EXPECT_TRUE(o.handed_over);
    EXPECT_TRUE(fs::is_directory(d.drive('C') / "solvane"));
  } else if (c.choice == '1') {
    EXPECT_FALSE(o.handed_over);
    EXPECT_EQ(o.end, DialogEnd::quit);
    expect_at(o, 18, 7, kShortOne, 2);
    EXPECT_FALSE(fs::exists(d.drive('C') / "solvane"));
  } else {
    expect_abort_screen(o);
    EXPECT_FALSE(fs::exists(d.drive('C') / "solvane"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, DialogSpace,
    testing::Values(SpaceCase{"880 units refuse the package", '1', "880,2,512", false},
                    SpaceCase{"881 units take it", '1', "881,2,512", true},
                    SpaceCase{"1490 units refuse the demo", '2', "1490,2,512", false},
                    SpaceCase{"1491 units take it", '2', "1491,2,512", true},
                    // 512 / 1024 x 500 x 4 = 1000 units.
                    SpaceCase{"1000 units take the package", '1', "500,4,512", true},
                    SpaceCase{"1000 units refuse the demo", '2', "500,4,512", false},
                    SpaceCase{"beyond 32 bits is not negative", '2', "65535,65535,65535", true}),
    sv_test::CaseName());

// Short for the demo: the message, a key, rows 15 and below wiped, the menu
// back at row 14; then the package alone on the same short drive.
TEST(Dialog, ShortForTheDemoGoesBackToTheMenu) {
  Drives d;
  d.set_free('C', "880,2,512");
  Outcome o = d.dialog("2y" "\r" "1y");
  EXPECT_EQ(o.end, DialogEnd::quit);
  expect_title_screen(o);
  expect_at(o, 14, 7, "Specify your choice -> 1    ", 6);
  expect_blank_row(o, 15);
  expect_at(o, 16, 7, "We suggest the following directory ->", 6);
  // The shorter message stands alone: the wipe took "and Demo." with the
  // longer one.
  EXPECT_EQ(o.rows[18], std::string(6, ' ') + kShortOne + std::string(80 - 6 - kShortOne.size(), ' '));
  for (int r = 19; r <= 25; ++r) expect_blank_row(o, r);
}

// ---- Summary rows ----------------------------------------------------------------

struct SummaryCase {
  int choice;
  bool existing;
  int install_rows;
  int warning_row;  // 0: none
  int hardware_row;
  int question_row;
  friend void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << "choice " << c.choice << (c.existing ? ", existing target" : ", new target");
  }
};

class DialogSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(DialogSummary, RowsAndHandOver) {
  const SummaryCase& c = GetParam();
  Drives d;
  if (c.existing) fs::create_directory(d.drive('C') / "solvane");
  Outcome o = d.dialog(std::to_string(c.choice) + "y" + (c.existing ? "y" : "") + "y");
  ASSERT_TRUE(o.handed_over);
  EXPECT_EQ(o.hand_over.install_choice, c.choice);
  EXPECT_EQ(o.hand_over.screen_row, c.question_row + 1);
  EXPECT_EQ(o.hand_over.saved_colour, 7);
  EXPECT_EQ(upper(o.dos_cwd), "C:\\SOLVANE");
  EXPECT_TRUE(fs::is_directory(d.drive('C') / "solvane"));

  std::set<int> used;
  expect_at(o, 4, 8, "Solvane Studio will be installed in C:\\SOLVANE", 2);
  used.insert(4);
  if (c.install_rows == 2) {
    expect_at(o, 5, 8, "Solvane Studio DEMO will be installed in C:\\SOLVANE\\DEMO", 2);
    used.insert(5);
  }
  if (c.warning_row) {
    expect_at(o, c.warning_row, 8, "Existing files having the same name will be overwritten.", 4);
    used.insert(c.warning_row);
  }
  expect_at(o, c.hardware_row, 8, "Solvane Studio will configure your other hardware and peripherals", 2);
  expect_at(o, c.hardware_row + 1, 8, "after this installation.", 2);
  expect_at(o, c.question_row, 8, "Enter 'y' to continue, or 'n' to quit. ", 3);
  used.insert({c.hardware_row, c.hardware_row + 1, c.question_row});
  for (int r = 1; r <= 25; ++r) {
    if (!used.count(r)) expect_blank_row(o, r);
  }
}

INSTANTIATE_TEST_SUITE_P(FourCases, DialogSummary,
                         testing::Values(SummaryCase{1, false, 1, 0, 6, 9},
                                         SummaryCase{2, false, 2, 0, 7, 10},
                                         SummaryCase{1, true, 1, 6, 8, 11},
                                         SummaryCase{2, true, 2, 7, 9, 12}),
                         sv_test::CaseName());

// ---- Typed paths ----------------------------------------------------------------

struct PathCase {
  const char* why;
  std::string keys;
  const char* existing;  // a folder made before the run, or null
  std::string shown;     // the summary's install line, after "installed in "
  const char* made;      // the deepest folder the run leaves, from the drives
  std::string cwd;       // the current DOS directory at the hand-over
  bool warned;
  // Shown by gtest in place of the bytes.
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.why; }
};

class DialogPath : public testing::TestWithParam<PathCase> {};

TEST_P(DialogPath, ShownMadeAndEntered) {
  const PathCase& c = GetParam();
  Drives d;
  if (c.existing) fs::create_directories(d.drive('C').parent_path() / c.existing);
  Outcome o = d.dialog(c.keys);
  ASSERT_TRUE(o.handed_over);
  expect_at(o, 4, 8, "Solvane Studio will be installed in " + c.shown, 2);
  EXPECT_EQ(o.text(4, 44 + c.shown.size(), 80 - 43 - c.shown.size()),
            std::string(80 - 43 - c.shown.size(), ' '));
  EXPECT_TRUE(fs::is_directory(d.drive('C').parent_path() / c.made)) << c.made;
  EXPECT_EQ(upper(o.dos_cwd), c.cwd);
  EXPECT_EQ(o.text(6, 8, 8) == "Existing", c.warned);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, DialogPath,
    testing::Values(
        PathCase{"long name cut to 8", typed("d:\\programs\\paintbox2") + "y", nullptr,
                 "D:\\PROGRAMS\\PAINTBOX", "d/programs/paintbox", "D:\\PROGRAMS\\PAINTBOX", false},
        PathCase{"separators doubled and forward", typed("c:/apps//tools\\") + "y", nullptr,
                 "C:\\APPS\\TOOLS", "c/apps/tools", "C:\\APPS\\TOOLS", false},
        PathCase{"nine components", typed("c:\\a\\b\\c\\d\\e\\f\\g\\h\\i") + "y", nullptr,
                 "C:\\A\\B\\C\\D\\E\\F\\G\\H\\I", "c/a/b/c/d/e/f/g/h/i", "C:\\A\\B\\C\\D\\E\\F\\G\\H\\I", false},
        PathCase{"existing, shown as typed", typed("c:\\Apps\\old") + "yy", "c/apps/old",
                 "C:\\APPS\\OLD", "c/apps/old", "C:\\APPS\\OLD", true},
        // Where the walk would go exists, though the typed name does not:
        // warned, and shown as it is used.
        PathCase{"existing behind a long name", typed("d:\\programs\\paintbox2") + "yy",
                 "d/programs/paintbox", "D:\\PROGRAMS\\PAINTBOX", "d/programs/paintbox",
                 "D:\\PROGRAMS\\PAINTBOX", true},
        PathCase{"existing with a final separator", typed("c:\\apps\\") + "yy", "c/apps",
                 "C:\\APPS", "c/apps", "C:\\APPS", true},
        // Typed CP437 characters (the keyboard's é is 0x82) make a host
        // folder of their UTF-8 form.
        PathCase{"accented name", typed("c:\\caf\x82") + "y", nullptr, "C:\\CAF\x82",
                 "c/caf\xC3\xA9", "C:\\CAF\x82", false},
        PathCase{"accented name that exists", typed("c:\\caf\x82") + "yy", "c/caf\xC3\xA9",
                 "C:\\CAF\x82", "c/caf\xC3\xA9", "C:\\CAF\x82", true},
        PathCase{"drive root with separator", typed("c:\\") + "y", nullptr, "C:\\", "c", "C:\\", false},
        PathCase{"drive root without", typed("c:") + "y", nullptr, "C:\\", "c", "C:\\", false}),
    sv_test::CaseName());

TEST(Dialog, DriveRootForTheDemo) {
  Drives d;
  Outcome o = d.dialog(typed("c:\\", 2) + "y");
  ASSERT_TRUE(o.handed_over);
  expect_at(o, 5, 8, "Solvane Studio DEMO will be installed in C:\\DEMO", 2);
  EXPECT_EQ(o.text(5, 56, 25), std::string(25, ' '));
  EXPECT_EQ(d.tree(), (std::set<std::string>{"a/", "c/", "d/", "e/"}));
}

// "n" to an existing target: both message lines wiped, the path prompt two
// rows above the first of them. The next path ends on a short drive so that
// the screen stays as it was.
TEST(Dialog, ExistingTargetAnsweredNoAsksAgain) {
  Drives d;
  fs::create_directory(d.drive('C') / "apps");
  Outcome o = d.dialog(typed("c:\\apps") + "n" + "e:\\x" + kEnter);
  EXPECT_EQ(o.end, DialogEnd::quit);
  EXPECT_FALSE(o.handed_over);
  expect_at(o, 17, 7, kSpecify, 6);
  expect_at(o, 18, 7, "-> e:\\x" + std::string(49, ' '), 2);
  expect_blank_row(o, 19);
  expect_at(o, 20, 7, "Drive E doesn't have enough space for Solvane Studio.", 2);
  expect_blank_row(o, 21);
  EXPECT_TRUE(fs::is_directory(d.drive('C') / "apps"));
  EXPECT_TRUE(fs::is_empty(d.drive('C') / "apps"));
}

// The same, with the keys running out at the path prompt: nothing written
// after the wipe hides whether both message lines went.
TEST(Dialog, ExistingTargetAnsweredNoWipesBothLines) {
  Drives d;
  fs::create_directory(d.drive('C') / "apps");
  Outcome o = d.dialog(typed("c:\\apps") + "n");
  expect_at(o, 17, 7, kSpecify, 6);
  for (int r = 19; r <= 25; ++r) expect_blank_row(o, r);
}

// ---- Refused paths ----------------------------------------------------------------

struct RefusedCase {
  const char* why;
  std::string path;
  // Shown by gtest in place of the bytes.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.why; }
};

class DialogRefused : public testing::TestWithParam<RefusedCase> {};

// The question at the row below the input line (below the echo's second
// row, for a line that ran past column 80), nothing made; the keys run out
// there.
TEST_P(DialogRefused, AsksAgainBeforeMakingAnything) {
  Drives d;
  std::ofstream(d.drive('C') / "readme.txt") << "x";
  std::ofstream(d.drive('C') / "abcdefgh") << "x";
  const auto before = d.tree();
  const std::string& path = GetParam().path;
  Outcome o = d.dialog(typed(path));
  EXPECT_FALSE(o.handed_over);
  expect_at(o, 9 + path.size() > 80 ? 20 : 19, 7, kInvalid, 6);
  EXPECT_EQ(d.tree(), before);
}

// A paste longer than the field: what the field takes (91 characters) is
// echoed over two rows, the rest refused; the question stands on the row
// below the echo, not over its second row, and "y" wipes it all and brings
// the prompt back where it was.
TEST(Dialog, ALongPasteAsksBelowItsEcho) {
  Drives d;
  const std::string paste = "c:\\" + std::string(117, 'p');
  Outcome o = d.dialog(typed(paste));
  const std::string taken = paste.substr(0, 91);
  expect_at(o, 18, 10, taken.substr(0, 71), 2);
  EXPECT_EQ(o.rows[19], taken.substr(71) + std::string(80 - 20, ' '));
  expect_at(o, 20, 7, kInvalid, 6);

  o = d.dialog(typed(paste) + "y" "e:\\x" + kEnter);
  expect_at(o, 17, 7, kSpecify, 6);
  expect_at(o, 18, 7, "-> e:\\x" + std::string(49, ' '), 2);
  EXPECT_EQ(o.text(18, 63, 18), std::string(18, ' '));
  expect_blank_row(o, 19);
  expect_at(o, 20, 7, "Drive E doesn't have enough space for Solvane Studio.", 2);
  for (int r = 21; r <= 25; ++r) expect_blank_row(o, r);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DialogRefused,
    testing::Values(RefusedCase{"empty line", ""},
                    RefusedCase{"no drive", "\\apps"},
                    RefusedCase{"drive letter without a drive", "q:\\apps"},
                    RefusedCase{"not a letter", "@:\\apps"},
                    RefusedCase{"over-long line", "c:\\" + std::string(88, 'a')},
                    RefusedCase{"ten components", "c:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j"},
                    RefusedCase{"bad character", "c:\\new\\a+b"},
                    RefusedCase{"blank in a name", "c:\\my dir"},
                    RefusedCase{"two dots after the cut", "c:\\a.b.c"},
                    RefusedCase{"long extension after the cut", "c:\\abc.defgh"},
                    RefusedCase{"dot", "c:\\new\\."},
                    RefusedCase{"dot dot", "c:\\new\\..\\x"},
                    RefusedCase{"star", "c:\\ap*"},
                    RefusedCase{"question mark", "c:\\new\\a?"},
                    RefusedCase{"typed name is a plain file", "c:\\readme.txt"},
                    RefusedCase{"plain file on the way", "c:\\README.TXT\\sub"},
                    RefusedCase{"cut name is a plain file", "c:\\abcdefghij"},
                    // The source of the copies: copied onto itself, the
                    // launcher would then be deleted from the diskette.
                    RefusedCase{"root of the diskette", "a:\\"},
                    RefusedCase{"root of the diskette, no separator", "A:"},
                    RefusedCase{"inside the diskette", "a:\\sub\\deeper"}),
    sv_test::CaseName());

// The diskette's folder reached by another drive letter: C: is A:'s
// folder, lies inside it, or holds it. A target that is A:'s folder or
// lies inside it is refused before anything is made; one that only holds
// it is not.
struct DisketteCase {
  const char* why;
  const char* a_folder;  // DOSDRIVE_A and DOSDRIVE_C, below the drives' folder
  const char* c_folder;
  std::string path;
  bool refused;
  int choice = 1;
  friend void PrintTo(const DisketteCase& c, std::ostream* os) { *os << c.why; }
};

class DialogDiskette : public testing::TestWithParam<DisketteCase> {};

TEST_P(DialogDiskette, TargetInsideTheDisketteIsRefused) {
  const DisketteCase& c = GetParam();
  Drives d;
  d.map('A', c.a_folder);
  d.map('C', c.c_folder);
  std::ofstream(d.drive('C').parent_path() / c.a_folder / "INSTALL.EXE") << "launcher";
  const auto before = d.tree();
  // Refused, the keys run out at the question; taken, "y" to an existing
  // target's question and at the summary.
  Outcome o = d.dialog(typed(c.path, c.choice) + (c.refused ? "" : "yy"));
  if (c.refused) {
    EXPECT_FALSE(o.handed_over);
    expect_at(o, 19, 7, kInvalid, 6);
    EXPECT_EQ(d.tree(), before);
  } else {
    EXPECT_TRUE(o.handed_over);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OtherLetters, DialogDiskette,
    testing::Values(
        DisketteCase{"C: is the diskette's folder", "disk", "disk", "c:\\", true},
        DisketteCase{"below C: when it is the diskette", "disk", "disk", "c:\\solvane", true},
        DisketteCase{"C: inside the diskette", "disk", "disk/sub", "c:\\", true},
        DisketteCase{"the diskette's folder on C:", "c/diskal", "c", "c:\\diskal", true},
        DisketteCase{"below it, cut to 8", "c/diskette", "c", "c:\\DISKETTES\\new", true},
        DisketteCase{"C: holding the diskette", "c/diskal", "c", "c:\\", false},
        DisketteCase{"beside the diskette", "c/diskal", "c", "c:\\solvane", false},
        // The demonstration files would go into the diskette's folder.
        DisketteCase{"its DEMO is the diskette", "c/solvane/demo", "c", "c:\\solvane", true, 2},
        DisketteCase{"no DEMO for the package alone", "c/solvane/demo", "c", "c:\\solvane", false,
                     1}),
    sv_test::CaseName());

TEST(Dialog, LongestAcceptedLine) {
  Drives d;
  // 90 characters: "c:" and 88 more, in components of 8.
  std::string path = "c:";
  while (path.size() + 9 <= 90) path += "\\abcdefgh";
  path += std::string(90 - path.size(), 'x');
  ASSERT_EQ(path.size(), 90u);
  Outcome o = d.dialog(typed(path) + "y");
  EXPECT_TRUE(o.handed_over) << path;
}

struct AgainCase {
  const char* why;
  std::string path;
  bool yes;
  // Shown by gtest in place of the bytes.
  friend void PrintTo(const AgainCase& c, std::ostream* os) { *os << c.why; }
};

class DialogAskAgain : public testing::TestWithParam<AgainCase> {};

// "y" wipes the question and the input line and asks for the path two rows
// above; "n" aborts.
TEST_P(DialogAskAgain, YesAsksAgainNoAborts) {
  const AgainCase& c = GetParam();
  Drives d;
  Outcome o = d.dialog(typed(c.path) + (c.yes ? "y" "e:\\x" + kEnter : "n"));
  if (!c.yes) {
    expect_abort_screen(o);
  } else {
    EXPECT_EQ(o.end, DialogEnd::quit);
    expect_at(o, 17, 7, kSpecify, 6);
    // The whole input row and the row below are clean again, also after
    // a line whose echo ran past column 80 onto the next row.
    expect_at(o, 18, 7, "-> e:\\x" + std::string(49, ' '), 2);
    EXPECT_EQ(o.text(18, 63, 18), std::string(18, ' '));
    expect_blank_row(o, 19);
    expect_at(o, 20, 7, "Drive E doesn't have enough space for Solvane Studio.", 2);
  }
  EXPECT_EQ(d.tree(), (std::set<std::string>{"a/", "c/", "d/", "e/"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogAskAgain,
    testing::Values(AgainCase{"empty, y", "", true}, AgainCase{"empty, n", "", false},
                    AgainCase{"no drive, y", "\\apps", true}, AgainCase{"no drive, n", "\\apps", false},
                    AgainCase{"unmapped, y", "q:\\x", true}, AgainCase{"unmapped, n", "q:\\x", false},
                    AgainCase{"wildcard, n", "c:\\a*", false},
                    AgainCase{"over-long line, y", "c:\\" + std::string(88, 'a'), true}),
    sv_test::CaseName());

// ---- A directory that cannot be made after all ----------------------------------

// A disk that refuses to make or enter any folder named "second" (as a
// failing disk would) and logs the folders made and removed.
class FailingDisk : public dos::Host {
 public:
  explicit FailingDisk(std::string log) : log_(std::move(log)) {}
  int mkdir(const std::string& path) override {
    if (fs::path(path).filename() == "second") {
      note("refused " + fs::path(path).filename().string());
      errno = EIO;
      return -1;
    }
    int result = dos::Host::mkdir(path);
    if (result == 0) note("made " + fs::path(path).filename().string());
    return result;
  }
  int chdir(const std::string& path) override {
    if (fs::path(path).filename() == "second") {
      errno = EIO;
      return -1;
    }
    return dos::Host::chdir(path);
  }
  int rmdir(const std::string& path) override {
    int result = dos::Host::rmdir(path);
    if (result == 0) note("removed " + fs::path(path).filename().string());
    return result;
  }

 private:
  void note(const std::string& line) { std::ofstream(log_, std::ios::app) << line << "\n"; }
  std::string log_;
};

// The second folder cannot be made: the first, made by this run, is
// removed again and the path is asked for again at the same rows.
TEST(Dialog, UnmakeableComponentUndoesTheWalk) {
  Drives d;
  const std::string log = (d.drive('D').parent_path() / "disk.log").string();
  FailingDisk disk(log);
  Outcome o = d.run(typed("d:\\first\\second") + "y" "e:\\x" + kEnter, [&](con::Console& console) {
    dos::set_host(&disk);
    DialogState state;
    return installation_dialog(console, state);
  });
  EXPECT_EQ(o.end, DialogEnd::quit);
  EXPECT_FALSE(o.handed_over);
  expect_at(o, 17, 7, kSpecify, 6);
  expect_blank_row(o, 19);
  expect_at(o, 20, 7, "Drive E doesn't have enough space for Solvane Studio.", 2);
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "made first\nrefused second\nremoved first\n");
  EXPECT_TRUE(fs::is_empty(d.drive('D')));
}

// An existing target that cannot be entered: its two message lines go
// too, and nothing of it is removed.
TEST(Dialog, UnenterableExistingTarget) {
  Drives d;
  fs::create_directories(d.drive('D') / "first" / "second");
  FailingDisk disk((d.drive('D').parent_path() / "disk.log").string());
  Outcome o = d.run(typed("d:\\first\\second") + "y" "y" "e:\\x" + kEnter, [&](con::Console& console) {
    dos::set_host(&disk);
    DialogState state;
    return installation_dialog(console, state);
  });
  EXPECT_EQ(o.end, DialogEnd::quit);
  expect_at(o, 17, 7, kSpecify, 6);
  expect_blank_row(o, 19);
  expect_at(o, 20, 7, "Drive E doesn't have enough space for Solvane Studio.", 2);
  expect_blank_row(o, 21);
  EXPECT_TRUE(fs::is_directory(d.drive('D') / "first" / "second"));
}

// ---- Rollback ----------------------------------------------------------------

TEST(Dialog, NoAtTheEndRemovesWhatThisRunMade) {
  Drives d;
  Outcome o = d.dialog(typed("d:\\programs\\paintbox2") + "n");
  expect_abort_screen(o);
  EXPECT_EQ(d.tree(), (std::set<std::string>{"a/", "c/", "d/", "e/"}));
}

// Ctrl-C at the summary, or the keys' end there, takes back what the run
// made as "n" does, without the abort box.
TEST(Dialog, InterruptedAtTheSummaryRemovesWhatThisRunMade) {
  for (const char* end : {"\x03", ""}) {
    Drives d;
    fs::create_directory(d.drive('D') / "programs");  // not ours: it stays
    Outcome o = d.dialog(typed("d:\\programs\\paintbox2") + end);
    EXPECT_EQ(o.end, DialogEnd::interrupted);
    expect_at(o, 4, 8, "Solvane Studio will be installed in D:\\PROGRAMS\\PAINTBOX", 2);
    EXPECT_EQ(d.tree(), (std::set<std::string>{"a/", "c/", "d/", "d/programs/", "e/"}));
  }
}

TEST(Dialog, RollbackSparesWhatWasThere) {
  Drives d;
  fs::create_directory(d.drive('D') / "programs");  // empty, but not ours
  Outcome o = d.dialog(typed("d:\\programs\\paintbox2") + "n");
  expect_abort_screen(o);
  EXPECT_TRUE(fs::is_directory(d.drive('D') / "programs"));
  EXPECT_FALSE(fs::exists(d.drive('D') / "programs" / "paintbox"));
}

TEST(Dialog, RollbackKeepsAnExistingTarget) {
  Drives d;
  fs::create_directory(d.drive('C') / "solvane");
  Outcome o = d.dialog("1yyn");
  expect_abort_screen(o);
  EXPECT_TRUE(fs::is_directory(d.drive('C') / "solvane"));
}

}  // namespace
