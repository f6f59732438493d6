// A tiny program on the console layer for the end-to-end test: it draws a
// known screen (colours, blinking, box characters, a cut line), shows the
// codes of the keys it reads, edits one line and ends with the line's
// length as its exit status.
//
//   console_probe          the screen, keys until Enter, then a line
//   console_probe scroll   numbered lines of standard output, two keys

#include <cstring>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace {

void put_at(int row, int column, const char* text) {
  con::_settextposition(int16_t(row), int16_t(column));
  con::_outtext(text);
}

// Scrolling one row per call, several rows in one call, and more rows in
// one call than the screen has.
int scroll_screen() {
  con::set_video_mode_3();
  for (int i = 1; i <= 20; ++i) con::printf("line %d\n", i);
  std::string text;
  for (int i = 21; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  con::put_stdout(text + "end");
  con::getch();
  text.clear();
  for (int i = 1; i <= 40; ++i) text += "x" + std::to_string(i) + "\n";
  con::put_stdout(text + "fin");
  con::getch();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!con::open_terminal()) return 2;
  if (argc > 1 && std::string_view(argv[1]) == "scroll") return scroll_screen();

  con::set_video_mode_3();
  con::printf("\n\n\n%22sPROBE TITLE", "");
  con::_wrapon(con::_GWRAPOFF);
  con::_settextcolor(4);
  put_at(1, 1, "RED");
  con::_settextcolor(19);
  put_at(1, 10, "BLINK");
  con::_settextcolor(14);
  put_at(1, 20, "YELLOW");
  con::_settextcolor(2);
  put_at(6, 1, "\xDA\xC4\xC4\xBF");
  put_at(7, 1, "\xB3\x82\xE1\xB3");
  put_at(8, 1, "\xC0\xC4\xC4\xD9");
  put_at(10, 75, "ABCDEFGHIJ");  // wrapping off: cut after F
  con::_settextcolor(7);

  // Keys until Enter, their codes listed on row 12.
  put_at(12, 1, "keys:");
  for (;;) {
    int code = con::getch();
    if (code == 13) break;
    con::printf(" %d", code);
  }
  put_at(14, 1, "name: ");
  char name[9];
  con::gets(name, sizeof name);
  put_at(16, 1, "got [");
  con::_outtext(name);
  con::_outtext("]");
  return int(std::strlen(name));
}
