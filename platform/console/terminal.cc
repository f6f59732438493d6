#include "platform/console/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/cp437.h"

namespace con {

// ---- What the terminal shows ----------------------------------------------

void TerminalView::assume(const ScreenModel& model) {
  std::memcpy(shown_, model.cells, sizeof shown_);
  std::fill(std::begin(row_known_), std::end(row_known_), true);
  cursor_row_ = cursor_column_ = 0;
  attribute_ = -1;
  visible_row_ = visible_column_ = 0;
}

void TerminalView::move_to(int row, int column, std::string& out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalView::set_attribute(uint8_t attr, std::string& out) {
  if (attr == attribute_) return;
  // DOS colour order (blue, green, cyan, red...) to ANSI's (red, green...).
  static constexpr char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  out += "\x1b[0;";
  out += (attr & 0x08) ? '9' : '3';
  out += kAnsi[attr & 0x07];
  if (attr & 0x80) out += ";5";
  out += ";40m";
  attribute_ = attr;
}

void TerminalView::render(ScreenModel& model, std::string& out) {
  // A program started from this one shares the terminal and may have moved
  // the cursor or changed the colours since: both are set again by each
  // operation that draws. (What it drew stays, as on DOS's shared screen.)
  cursor_row_ = cursor_column_ = 0;
  attribute_ = -1;
  std::string body;
  if (model.cleared) {
    set_attribute(model.cleared_attribute, body);
    body += "\x1b[2J";
    const Cell blank{0x20, model.cleared_attribute};
    for (auto& r : shown_) std::fill(std::begin(r), std::end(r), blank);
    std::fill(std::begin(row_known_), std::end(row_known_), true);
  }
  if (model.scrolled > 0) {
    int n = std::min(model.scrolled, kRows);
    if (n < kRows) {
      // The region is set again each time: a program started from this one
      // may have reset it when it ended. Setting it homes the cursor.
      body += "\x1b[1;25r\x1b[" + std::to_string(n) + 'S';
      cursor_row_ = cursor_column_ = 0;
      std::memmove(shown_[0], shown_[n], sizeof(Cell) * kColumns * (kRows - n));
      std::memmove(row_known_, row_known_ + n, sizeof(bool) * (kRows - n));
    }
    std::fill(row_known_ + (kRows - n), row_known_ + kRows, false);
  }
  model.cleared = false;
  model.scrolled = 0;

  static_assert(sizeof(Cell) == 2, "rows are compared as bytes");
  for (int r = 0; r < kRows; ++r) {
    bool known = row_known_[r];
    if (known && std::memcmp(shown_[r], model.cells[r], sizeof shown_[r]) == 0)
      continue;
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = model.cells[r][c];
      if (known && shown_[r][c].ch == cell.ch && shown_[r][c].attr == cell.attr)
        continue;
      move_to(r + 1, c + 1, body);
      set_attribute(cell.attr, body);
      append_utf8(body, cell.ch);
      shown_[r][c] = cell;
      // Past column 80 the terminal may wrap or not: move explicitly.
      if (++cursor_column_ > kColumns) cursor_row_ = cursor_column_ = 0;
    }
    row_known_[r] = true;
  }

  int column = model.column;
  bool painted = !body.empty();
  if (painted || model.row != visible_row_ || column != visible_column_) {
    if (painted) out += "\x1b[?25l";  // no cursor flicker while drawing
    out += body;
    move_to(model.row, column, out);
    if (painted) out += "\x1b[?25h";
    visible_row_ = model.row;
    visible_column_ = column;
  }
}

// ---- The terminal device --------------------------------------------------

namespace terminal {
namespace {

constexpr int kIn = STDIN_FILENO, kOut = STDOUT_FILENO;

// Written from signal handlers: plain data only.
volatile sig_atomic_t g_open = 0;
struct termios g_saved;

// Colours off, the scroll region back to the whole screen (which homes the
// cursor, hence the save and restore around it), the cursor shown.
constexpr char kRestore[] = "\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?25h";

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(kOut, data, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the terminal is gone; nothing more to show
    }
    data += n;
    size -= std::size_t(n);
  }
}

// Async-signal-safe: only write and tcsetattr.
void restore_now() {
  if (!g_open) return;
  g_open = 0;
  write_all(kRestore, sizeof kRestore - 1);
  tcsetattr(kIn, TCSANOW, &g_saved);  // never waits on a stuck terminal
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS, SIGFPE, SIGILL, SIGABRT};

void on_signal(int sig) {
  int saved_errno = errno;
  restore_now();
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_now);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // keep what the parent chose
    sigaction(sig, &action, nullptr);
  }
}

bool size_of(int& rows, int& columns) {
  struct winsize ws {};
  if (ioctl(kOut, TIOCGWINSZ, &ws) != 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

// A size of 0 means the terminal does not say; it is taken as large enough.
bool big_enough(int rows, int columns) {
  return (rows == 0 || rows >= kRows) && (columns == 0 || columns >= kColumns);
}

// Asks the terminal to grow (xterm's window operation 8) and waits a little
// for it to do so. Terminals that do not know the request ignore it.
bool ask_to_grow(int& rows, int& columns) {
  std::string request = "\x1b[8;" + std::to_string(std::max(rows, kRows)) +
                        ';' + std::to_string(std::max(columns, kColumns)) + 't';
  write_all(request.data(), request.size());
  for (int i = 0; i < 10; ++i) {
    struct timespec pause {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (size_of(rows, columns) && big_enough(rows, columns)) return true;
  }
  return false;
}

const char* program_name() {
  return program_invocation_short_name ? program_invocation_short_name : "console";
}

}  // namespace

bool open() {
  if (g_open) return true;
  if (!isatty(kIn) || !isatty(kOut)) {
    std::fprintf(stderr, "%s: needs a terminal on standard input and output\n",
                 program_name());
    return false;
  }
  int rows = 0, columns = 0;
  size_of(rows, columns);
  if (!big_enough(rows, columns) && !ask_to_grow(rows, columns)) {
    std::fprintf(stderr,
                 "%s: the terminal has %d columns and %d rows; it needs at "
                 "least %d columns and %d rows\n",
                 program_name(), columns, rows, kColumns, kRows);
    return false;
  }
  if (tcgetattr(kIn, &g_saved) != 0) {
    std::fprintf(stderr, "%s: cannot read the terminal's mode: %s\n",
                 program_name(), std::strerror(errno));
    return false;
  }
  struct termios raw = g_saved;
  // Keys one by one, no echo, Ctrl-C and Ctrl-Z as keys, Enter as CR.
  // Output processing stays on, so programs started from here print lines
  // as usual.
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                           ICRNL | IXON);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  install_handlers();
  if (tcsetattr(kIn, TCSADRAIN, &raw) != 0) {
    std::fprintf(stderr, "%s: cannot set the terminal's mode: %s\n",
                 program_name(), std::strerror(errno));
    return false;
  }
  g_open = 1;
  std::fflush(stdout);
  static constexpr char kRegion[] = "\x1b[1;25r";
  write_all(kRegion, sizeof kRegion - 1);
  return true;
}

bool is_open() { return g_open != 0; }

void write_out(const std::string& bytes) {
  if (g_open) write_all(bytes.data(), bytes.size());
}

std::string read_in(int timeout_ms, bool& ended) {
  ended = false;
  for (;;) {
    struct pollfd p {kIn, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ended = true;
      return {};
    }
    if (ready == 0) return {};  // time-out
    // One byte at a time: keys typed ahead of what this program reads stay
    // in the terminal for the next reader, such as a program started from
    // here, as DOS's keyboard buffer does.
    char buffer[1];
    ssize_t n = ::read(kIn, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, std::size_t(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ended = true;
    return {};
  }
}

}  // namespace terminal
}  // namespace con
