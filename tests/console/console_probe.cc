// A tiny program on the console layer for the end-to-end test: it draws a
// known screen (colours, blinking, box characters, a cut line), shows the
// codes of the keys it reads, edits one line and ends with the line's
// length as its exit status.
//
//   console_probe          the screen, keys until Enter, then a line
//   console_probe scroll   numbered lines of standard output, two keys
//   console_probe parent   draws, reads one key, runs "console_probe child"
//                          (which draws and reads the next key), draws again
//   console_probe bottom   text on rows 1 and 24, then the end

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace {

void put_at(con::Console& console, int row, int column, const char* text) {
  console._settextposition(int16_t(row), int16_t(column));
  console._outtext(text);
}

// Scrolling one row per call, several rows in one call, and more rows in
// one call than the screen has.
int scroll_screen(con::Console& console) {
  console.set_video_mode_3();
  for (int i = 1; i <= 20; ++i) console.printf("line %d\n", i);
  std::string text;
  for (int i = 21; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  console.put_stdout(text + "end");
  console.getch();
  text.clear();
  for (int i = 1; i <= 40; ++i) text += "x" + std::to_string(i) + "\n";
  console.put_stdout(text + "fin");
  console.getch();
  return 0;
}

// The launcher's pattern: a program started from a drawing program shares
// its terminal, and the first one draws on afterwards.
int parent_screen(con::Console& console, char* self) {
  console.set_video_mode_3();
  put_at(console, 5, 10, "before");
  console.printf(" key=%c", console.getch());
  pid_t pid = fork();
  if (pid == 0) {
    char child[] = "child";
    char* argv[] = {self, child, nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  console._outtext(" after");  // at the text position, not where the child left it
  put_at(console, 25, 1, "bottom");
  console.put_stdout("\nscrolled");  // still rows 1-25 only
  console.getch();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

int child_screen(con::Console& console) {
  // Below the 25 rows, where only a program not on the console draws.
  static const char kBelow[] = "\x1b[28;1Hbelow";
  if (write(STDOUT_FILENO, kBelow, sizeof kBelow - 1) < 0) return 98;
  put_at(console, 20, 1, "child");
  console.printf(" key=%c", console.getch());
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  con::Console console;
  if (!console.open_terminal()) return 2;
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "scroll") return scroll_screen(console);
  if (mode == "parent") return parent_screen(console, argv[0]);
  if (mode == "child") return child_screen(console);
  if (mode == "bottom") {
    put_at(console, 1, 1, "top");
    put_at(console, 24, 1, "last");
    return 0;
  }

  console.set_video_mode_3();
  console.printf("\n\n\n%22sPROBE TITLE", "");
  console._wrapon(con::_GWRAPOFF);
  console._settextcolor(4);
  put_at(console, 1, 1, "RED");
  console._settextcolor(19);
  put_at(console, 1, 10, "BLINK");
  console._settextcolor(14);
  put_at(console, 1, 20, "YELLOW");
  console._settextcolor(2);
  put_at(console, 6, 1, "\xDA\xC4\xC4\xBF");
  put_at(console, 7, 1, "\xB3\x82\xE1\xB3");
  put_at(console, 8, 1, "\xC0\xC4\xC4\xD9");
  put_at(console, 10, 75, "ABCDEFGHIJ");  // wrapping off: cut after F
  console._settextcolor(7);

  // Keys until Enter, their codes listed on row 12.
  put_at(console, 12, 1, "keys:");
  for (;;) {
    int code = console.getch();
    if (code == con::kInterrupted) return con::kInterruptStatus;
    if (code == 13) break;
    console.printf(" %d", code);
  }
  put_at(console, 14, 1, "name: ");
  char name[9];
  if (!console.gets(name, sizeof name)) return con::kInterruptStatus;
  put_at(console, 16, 1, "got [");
  console._outtext(name);
  console._outtext("]");
  return int(std::strlen(name));
}
