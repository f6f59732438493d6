// The installer's screen routines. They write only through the console
// library and keep no state of their own: position and colour are the
// console's.
#include "installer/screen.h"

#include <cstdlib>

#include "platform/dos/dos.h"

namespace {

// The abort box: five lines of 59 CP437 characters, single-line frame.
constexpr const char* kAbortBox[5] = {
    "\xDA"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xBF",
    "\xB3 Solvane Studio is not properly installed on your system.\xB3",
    "\xB3 To install Solvane Studio, please run INSTALL again.    \xB3",
    "\xB3                        Thank you.                       \xB3",
    "\xC0"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xD9",
};

// 71 blanks: from column 7 they reach column 77.
constexpr const char* kBlankRun =
    "                                                                       ";

constexpr int16_t kRed = 4;

}  // namespace

void put_text_at(con::Console& console, int16_t row, int16_t column, const char* text) {
  console._settextposition(row, column);
  console._outtext(text);
}

int read_key(con::Console& console) {
  const int key = console.getch();
  return key == 0 ? 256 + console.getch() : key;
}

int16_t ask_yes_no(con::Console& console, char& answer) {
  for (;;) {
    // Some scan codes equal the answer letters (Alt+2 is 0x79, "y"); read
    // whole, such a key is never taken as an answer.
    const int key = read_key(console);
    if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
      answer = static_cast<char>(key);
      return static_cast<int16_t>(key);
    }
  }
}

void blank_line(con::Console& console) { console._outtext(kBlankRun); }

void abort_install(con::Console& console, int16_t colour) {
  console._settextcolor(colour);
  console._clearscreen(con::_GCLEARSCREEN);
  console._settextcolor(kRed);
  for (int16_t i = 0; i < 5; ++i)
    put_text_at(console, static_cast<int16_t>(i + 1), 7, kAbortBox[i]);
  // Leaves A: current after the installer ends; when the interpreter cannot
  // run the command the end is the same.
  dos::system("A:");
  std::exit(0);
}
