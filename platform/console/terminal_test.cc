// The terminal view against a small interpreter of the sequences it sends:
// whatever the model goes through, the interpreted screen must equal it
// after every render. (The real terminal, tmux, is the end-to-end test's.)
// And the restore at exit, on a pseudo-terminal, against a fatal signal.
#include "platform/console/terminal.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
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
  drain.join();  // the child's end and the close of `slave` end its reads
  close(master);
  ASSERT_TRUE(waiting) << "the restore's write never waited";
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

// A program on a pseudo-terminal of `columns` x `rows`: `body` runs in the
// child (its result becomes the exit code), the parent gets the master end.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  std::string output;  // what the child wrote, as far as read

  PtyChild(int columns, int rows, const std::function<int()>& body) {
    struct winsize ws {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(columns);
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) _exit(body());
  }
  // Reads the child's output until it holds `text` (false after 5 s).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (output.find(text) != std::string::npos) return true;
      struct pollfd p {master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, std::size_t(n));
      }
    }
    return output.find(text) != std::string::npos;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Waits for the end, reading what is left; the raw wait status.
  int end() {
    std::thread drain([this] {
      char buffer[4096];
      while (read(master, buffer, sizeof buffer) > 0) {}
    });
    int status = 0;
    waitpid(pid, &status, 0);
    drain.join();  // the child's end closes its side: the reads end
    close(master);
    return status;
  }
};

// SIGTERM held back by the program around a key read (as the dialog does
// while it holds directories it made): the read ends with kInterrupted and
// no "^C", the signal stays pending, and it ends the program, the terminal
// restored, once the program lets it through.
TEST(TerminalSignals, AHeldEndingSignalEndsTheKeyWaitAndActsWhenLetThrough) {
  PtyChild child(80, 25, [] {
    con::Console console;
    if (!console.open_terminal()) return 3;
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    console._settextposition(5, 1);
    console._outtext("question");
    if (console.getch() != con::kInterrupted || !console.interrupted()) return 4;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM) != 1) return 5;
    if (console.row_text(6).find("^C") != std::string::npos) return 6;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);  // ends here
    return 7;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.wait_for("question"));
  kill(child.pid, SIGTERM);
  const int status = child.end();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A terminal too small is taken all the same when the program asks to
// wait: the size message shows, keys typed meanwhile are dropped (nobody
// sees what they answer), and once the terminal has grown the screen
// comes whole, the screen the parent handed on included.
TEST(TerminalSize, AProgramThatWaitsForRoomDropsTheKeysTypedMeanwhile) {
  con::ScreenModel handed;
  handed.write_text("from the parent");
  std::string cells;
  for (const auto& row : handed.cells)
    for (const con::Cell& cell : row) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%02x%02x", cell.ch, cell.attr);
      cells += hex;
    }
  setenv("SV_CONSOLE_SCREEN", cells.c_str(), 1);
  PtyChild child(60, 20, [] {
    con::Console console;
    if (!console.open_terminal(con::SmallTerminal::wait)) return 3;
    console._settextposition(10, 1);
    console._outtext("menu");
    return console.getch();
  });
  unsetenv("SV_CONSOLE_SCREEN");
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.wait_for("it needs at least"));
  child.type("1");
  // The key is read (and dropped) before the terminal grows.
  const int slave = open(ptsname(child.master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int unread = 1;
  for (int i = 0; i < 500 && unread > 0; ++i) {
    ASSERT_EQ(ioctl(slave, FIONREAD, &unread), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(slave);
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(ioctl(child.master, TIOCSWINSZ, &ws), 0);  // SIGWINCH to the child
  ASSERT_TRUE(child.wait_for("menu"));
  EXPECT_NE(child.output.find("from the parent"), std::string::npos);
  child.type("2");
  const int status = child.end();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), '2');
}

// While a long step keeps the program's thread busy, the terminal still
// follows its size (the message when too small, the screen again when it
// has grown), and the keys typed meanwhile do not answer what comes after.
TEST(TerminalSize, ALongStepFollowsTheSizeAndDropsTheKeysTypedMeanwhile) {
  int go_on[2];
  ASSERT_EQ(pipe(go_on), 0);
  PtyChild child(80, 25, [&go_on] {
    con::Console console;
    if (!console.open_terminal()) return 3;
    console._settextposition(5, 1);
    console._outtext("loading");
    {
      con::Console::LongStep step(console);
      // Busy until the parent says, in short waits (a thread sanitizer
      // hands a signal over only as a call returns; a new size ends a wait
      // early, and the next one follows). First it draws now and then, as
      // the unpacker's messages do, while the step's thread draws too; then
      // it draws nothing, so that only the step's thread can follow the
      // size.
      struct pollfd wait {go_on[0], POLLIN, 0};
      for (int dots = 0;; ++dots) {
        const int ready = poll(&wait, 1, 10);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        if (dots > 20) continue;
        console._settextposition(6, int16_t(1 + dots));
        console._outtext(dots < 20 ? "." : " busy");
      }
    }
    console._outtext(" done");
    return console.getch();
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.wait_for("busy"));
  child.type("x");
  struct winsize ws {};
  ws.ws_row = 20;
  ws.ws_col = 60;
  ASSERT_EQ(ioctl(child.master, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(child.wait_for("needs at least"));
  child.output.clear();
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(ioctl(child.master, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(child.wait_for("loading")) << child.output;
  ASSERT_EQ(write(go_on[1], "!", 1), 1);
  ASSERT_TRUE(child.wait_for("done"));
  child.type("y");
  const int status = child.end();
  close(go_on[0]);
  close(go_on[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'y');
}

}  // namespace
