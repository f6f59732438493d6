// The installer's screen routines. They write only through the console
// library and keep no state of their own: position and colour are the
// console's.
#include "installer/screen.h"

#include <cassert>
#include <string>

#include "platform/dos/dos.h"

namespace {

// 71 blanks: from column 7 they reach column 77.
constexpr const char* kBlankRun =
    "                                                                       ";

}  // namespace

void put_text_at(con::Console& console, int16_t row, int16_t column, const char* text) {
  console._settextposition(row, column);
  console._outtext(text);
}

void draw_box(con::Console& console, int16_t row, int16_t column,
              std::initializer_list<std::string_view> lines) {
  const std::size_t width = lines.size() ? lines.begin()->size() : 0;
  const std::string rule(width, '\xC4');
  put_text_at(console, row++, column, ("\xDA" + rule + "\xBF").c_str());
  for (std::string_view line : lines) {
    assert(line.size() == width);
    put_text_at(console, row++, column, ("\xB3" + std::string(line) + "\xB3").c_str());
  }
  put_text_at(console, row, column, ("\xC0" + rule + "\xD9").c_str());
}

int read_key(con::Console& console) {
  const int key = console.getch();
  if (key != 0) return key;
  const int scan = console.getch();
  return scan == con::kInterrupted ? kKeyInterrupted : 256 + scan;
}

int16_t ask_yes_no(con::Console& console, char& answer) {
  for (;;) {
    // Some scan codes equal the answer letters (Alt+2 is 0x79, "y"); read
    // whole, such a key is never taken as an answer.
    const int key = read_key(console);
    if (key == kKeyInterrupted) return kKeyInterrupted;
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
  draw_box(console, 1, 7,
           {" Solvane Studio is not properly installed on your system.",
            " To install Solvane Studio, please run INSTALL again.    ",
            "                        Thank you.                       "});
  // Leaves A: current after the installer ends; when the interpreter cannot
  // run the command the end is the same.
  dos::system("A:");
}
