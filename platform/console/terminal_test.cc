// The terminal view against a small interpreter of the sequences it sends:
// whatever the model goes through, the interpreted screen must equal it
// after every render. (The real terminal, tmux, is the end-to-end test's.)
// And the restore at exit, on a pseudo-terminal, against a fatal signal.
#include "platform/console/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"

namespace {

// Just enough of a VT100 for what TerminalView writes: CUP, SGR, ED 2,
// DECSTBM, SU, cursor show/hide, UTF-8 text.
struct MiniTerminal {
  struct Shown { char32_t ch; uint8_t attr; };
  Shown grid[con::kRows][con::kColumns];
  int rows = con::kRows;
  int row = 1, column = 1, top = 1, bottom = con::kRows;
  uint8_t attr = 7;

  MiniTerminal() { scribble(U' '); }
  void scribble(char32_t ch) {
    for (auto& r : grid) for (auto& c : r) c = {ch, 0x07};
  }

  void feed(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == '\x1b') {
        ASSERT_EQ(s[i + 1], '[');
        std::size_t j = i + 2;
        bool private_mode = s[j] == '?';
        if (private_mode) ++j;
        std::vector<int> p{0};
        for (; s[j] == ';' || (s[j] >= '0' && s[j] <= '9'); ++j) {
          if (s[j] == ';') p.push_back(0);
          else p.back() = p.back() * 10 + (s[j] - '0');
        }
        command(s[j], p, private_mode);
        i = j + 1;
        continue;
      }
      // One UTF-8 character.
      unsigned char b = uint8_t(s[i]);
      int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? b : b & (0x7F >> length);
      for (int k = 1; k < length; ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
      i += std::size_t(length);
      ASSERT_TRUE(row >= 1 && row <= rows && column >= 1 && column <= con::kColumns)
          << "text outside the screen at " << row << "," << column;
      grid[row - 1][column - 1] = {c, attr};
      ++column;
    }
  }

  void command(char final, const std::vector<int>& p, bool private_mode) {
    static constexpr uint8_t kDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (private_mode) return;  // cursor shown or hidden
    switch (final) {
      case 'H': row = std::min(p[0], rows); column = p.size() > 1 ? p[1] : 1; break;
      case 'm':
        for (int n : p) {
          if (n == 0) attr = 7;
          else if (n >= 30 && n <= 37) attr = uint8_t((attr & 0x80) | kDos[n - 30]);
          else if (n >= 90 && n <= 97) attr = uint8_t((attr & 0x80) | (kDos[n - 90] + 8));
          else if (n == 5) attr |= 0x80;
          else ASSERT_EQ(n, 40) << "only black backgrounds";
        }
        break;
      case 'J':
        ASSERT_EQ(p[0], 2);
        for (auto& r : grid) for (auto& c : r) c = {U' ', attr};
        break;
      case 'r':
        ASSERT_LE(p[1], rows);
        top = p[0];
        bottom = p[1];
        row = column = 1;
        break;
      case 'S':
        for (int n = 0; n < p[0]; ++n) {
          for (int r = top; r < bottom; ++r)
            std::copy(std::begin(grid[r]), std::end(grid[r]), grid[r - 1]);
          for (auto& c : grid[bottom - 1]) c = {U' ', uint8_t(attr & 0x70)};
        }
        break;
      default: FAIL() << "unexpected sequence ending in " << final;
    }
  }
};

void expect_shows(const MiniTerminal& t, const con::ScreenModel& m) {
  for (int r = 0; r < t.rows; ++r)
    for (int c = 0; c < con::kColumns; ++c) {
      ASSERT_EQ(t.grid[r][c].ch, cp437::glyph(m.cells[r][c].ch)) << r + 1 << "," << c + 1;
      // A blank shows only the (black) background, whatever its colour.
      if (m.cells[r][c].ch != 0x20 && m.cells[r][c].ch != 0) {
        ASSERT_EQ(t.grid[r][c].attr, m.cells[r][c].attr) << r + 1 << "," << c + 1;
      }
    }
  ASSERT_EQ(t.row, std::min(m.row, t.rows));
  ASSERT_EQ(t.column, m.column);
}

// On terminals of 25 and of 24 rows (the model's row 25 unseen), and
// across resizes between them, which draw the whole model again.
TEST(TerminalView, TheTerminalShowsTheModelAfterAnyOperations) {
  std::mt19937 random(80);
  for (int round = 0; round < 200; ++round) {
    con::ScreenModel model;
    con::TerminalView view;
    MiniTerminal terminal;
    terminal.rows = terminal.bottom = con::kRows - round % 2;
    view.assume(model, terminal.rows);
    model.cleared = false;
    for (int step = 0; step < 60; ++step) {
      switch (random() % 8) {
        case 0: model.set_position(int(random() % 30) - 2, int(random() % 90) - 4); break;
        case 1: model.colour = int(random() % 32); break;
        case 2: model.wrap = random() % 2; break;
        case 3: if (random() % 4 == 0) model.clear(); break;
        case 4:
          if (random() % 4 == 0) {  // a resize: the terminal shows anything
            terminal.rows = con::kRows - int(random() % 2);
            terminal.scribble(U'?');
            view.repaint(terminal.rows);
          }
          break;
        default: {
          std::string text;
          int length = int(random() % 120);
          for (int i = 0; i < length; ++i) {
            int kind = int(random() % 10);
            text += kind == 0 ? '\n' : kind == 1 ? char(random() % 256) : char('a' + random() % 26);
          }
          if (random() % 2) model.write_text(text);
          else model.write_teletype(text);
        }
      }
      if (random() % 3 == 0 || step == 59) {
        std::string out;
        view.render(model, out);
        terminal.feed(out);
        ASSERT_NO_FATAL_FAILURE(expect_shows(terminal, model)) << "round " << round;
        std::string again;
        view.render(model, again);
        ASSERT_EQ(again.find("\x1b[?25l"), std::string::npos) << "nothing to draw twice";
      }
    }
  }
}

// The message for a terminal that is too small is broken between words.
TEST(TerminalSize, TheMessageFitsTheTerminal) {
  for (int columns : {79, 60, 40, 30}) {
    std::string text = con::terminal::size_message(20, columns, "install: the ");
    ASSERT_EQ(text.back(), '\n');
    std::string joined;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, std::size_t(columns)) << text;
      joined += (joined.empty() ? "" : " ") + text.substr(start, end - start);
    }
    EXPECT_EQ(joined, "install: the terminal has " + std::to_string(columns) +
                          " columns and 20 rows; it needs at least 80 columns and 24 rows.");
  }
  EXPECT_TRUE(con::terminal::big_enough(24, 80));
  EXPECT_FALSE(con::terminal::big_enough(23, 80));
  EXPECT_FALSE(con::terminal::big_enough(25, 79));
}

// Whether process `pid` waits in a write(2).
bool waits_in_write(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_write;
}

// A closing terminal sends SIGHUP while the restore at exit may still be
// writing. The restore is finished first: the process then ends by the
// signal, the terminal back in its own mode. Here the terminal's output is
// stopped, so that the restore's first write waits for the signal to come.
TEST(TerminalRestore, ASignalDuringTheRestoreAtExitWaitsForItsEnd) {
  struct winsize ws {};
  ws.ws_row = con::kRows;
  ws.ws_col = con::kColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!con::terminal::open()) _exit(3);
    tcflow(STDOUT_FILENO, TCOOFF);
    std::exit(0);
  }
  // The parent's own way in, to start the output again.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  bool waiting = false;
  for (int i = 0; i < 500 && !(waiting = waits_in_write(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, waiting ? SIGHUP : SIGKILL);
  tcflow(slave, TCOON);
  std::thread drain([master] {
    char buffer[256];
    while (read(master, buffer, sizeof buffer) > 0) {}
  });
  int status = 0;
  waitpid(pid, &status, 0);
  struct termios mode {};
  EXPECT_EQ(tcgetattr(master, &mode), 0);
  close(slave);
  close(master);
  drain.join();
  ASSERT_TRUE(waiting) << "the restore's write never waited";
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

}  // namespace
