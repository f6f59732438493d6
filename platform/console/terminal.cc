#include "platform/console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/ending_signals.h"

namespace con {

// ---- What the terminal shows ----------------------------------------------

void TerminalView::assume(const ScreenModel& model, int rows, bool cursor_stays) {
  std::memcpy(shown_, model.cells, sizeof shown_);
  std::fill(std::begin(row_known_), std::end(row_known_), true);
  rows_ = std::clamp(rows, 1, kRows);
  clear_first_ = false;
  cursor_row_ = cursor_column_ = 0;
  attribute_ = -1;
  visible_row_ = cursor_stays ? std::min(model.row, rows_) : 0;
  visible_column_ = cursor_stays ? model.column : 0;
}

void TerminalView::repaint(int rows) {
  std::fill(std::begin(row_known_), std::end(row_known_), false);
  rows_ = std::clamp(rows, 1, kRows);
  clear_first_ = true;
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
  if (clear_first_) {  // the terminal shows something else: start afresh
    body += "\x1b[1;" + std::to_string(rows_) + "r\x1b[0m\x1b[2J";
    clear_first_ = false;
  }
  if (model.cleared) {
    set_attribute(model.cleared_attribute, body);
    body += "\x1b[2J";
    const Cell blank{0x20, model.cleared_attribute};
    for (auto& r : shown_) std::fill(std::begin(r), std::end(r), blank);
    std::fill(std::begin(row_known_), std::end(row_known_), true);
  }
  if (model.scrolled > 0) {
    int n = std::min(model.scrolled, kRows);
    if (n < rows_) {
      // The region is set again each time: a program started from this one
      // may have reset it when it ended. Setting it homes the cursor.
      body += "\x1b[1;" + std::to_string(rows_) + "r\x1b[" + std::to_string(n) + 'S';
      cursor_row_ = cursor_column_ = 0;
      std::memmove(shown_[0], shown_[n], sizeof(Cell) * kColumns * (kRows - n));
      std::memmove(row_known_, row_known_ + n, sizeof(bool) * (kRows - n));
    }
    // The rows that came up from below the terminal's last row are drawn.
    std::fill(row_known_ + std::max(rows_ - n, 0), row_known_ + kRows, false);
  }
  model.cleared = false;
  model.scrolled = 0;

  static_assert(sizeof(Cell) == 2, "rows are compared as bytes");
  for (int r = 0; r < rows_; ++r) {
    bool known = row_known_[r];
    if (known && std::memcmp(shown_[r], model.cells[r], sizeof shown_[r]) == 0)
      continue;
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = model.cells[r][c];
      if (known && shown_[r][c].ch == cell.ch && shown_[r][c].attr == cell.attr)
        continue;
      move_to(r + 1, c + 1, body);
      set_attribute(cell.attr, body);
      cp437::append_utf8(body, cp437::glyph(cell.ch));
      shown_[r][c] = cell;
      // Past column 80 the terminal may wrap or not: move explicitly.
      if (++cursor_column_ > kColumns) cursor_row_ = cursor_column_ = 0;
    }
    row_known_[r] = true;
  }

  // A cursor on a row the terminal lacks stands on its last row.
  int row = std::min(model.row, rows_), column = model.column;
  bool painted = !body.empty();
  if (painted || row != visible_row_ || column != visible_column_) {
    if (painted) out += "\x1b[?25l";  // no cursor flicker while drawing
    out += body;
    move_to(row, column, out);
    if (painted) out += "\x1b[?25h";
    visible_row_ = row;
    visible_column_ = column;
  }
}

// ---- The terminal device --------------------------------------------------

namespace terminal {
namespace {

constexpr int kIn = STDIN_FILENO, kOut = STDOUT_FILENO, kErr = STDERR_FILENO;

// The process's one terminal. Its state lives here, for the whole process,
// not in a console: there is one controlling terminal per process, and the
// handlers that restore it (atexit, fatal signals) or mark Ctrl-C and new
// sizes are handed nothing but, at most, a signal number. Which console
// draws on it is the one pointer console.cc keeps (g_terminal_holder).
//
// Written from signal handlers: plain data only. The marks of Ctrl-C and
// of a new size are atomic as well: a console may look at them from a
// thread of its own (Console::LongStep).
volatile sig_atomic_t g_open = 0;
std::atomic<int> g_interrupt{0};        // Ctrl-C (SIGINT) not yet acted on
std::atomic<int> g_resized{0};          // SIGWINCH not yet acted on
static_assert(std::atomic<int>::is_always_lock_free, "set in signal handlers");
volatile sig_atomic_t g_exit_row = 0;   // the end leaves the cursor below it
volatile sig_atomic_t g_rows = kRows;   // the terminal's rows, as last read
// While read_in waits: one bit per fatal signal that the caller holds back
// and the wait lets through, and the bits of those that came. Such a
// signal is only marked (and made pending again after the wait), not
// acted on. The marks are set with one atomic OR: two such signals that
// come at once each keep their bit.
volatile sig_atomic_t g_let_through = 0;
std::atomic<int> g_came_while_held{0};
struct termios g_saved, g_raw;
// What goes to standard error while the terminal is ours is kept in a
// temporary file and written out once the terminal is restored: drawn over
// by the next screen it could not be read. -1: not kept.
int g_error_copy = -1;
int g_error_terminal = -1;  // the terminal's standard error meanwhile

// Colours off, the scroll region back to the whole screen (which homes the
// cursor, hence the save and restore around it), the cursor shown.
constexpr char kRestore[] = "\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?25h";

void write_to(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the terminal is gone; nothing more to show
    }
    data += n;
    size -= std::size_t(n);
  }
}

void write_all(const char* data, std::size_t size) { write_to(kOut, data, size); }

// Appends the decimal form of n (>= 0) to buffer at *length. Async-signal-
// safe, unlike std::to_string.
void append_number(char* buffer, std::size_t* length, int n) {
  char digits[12];
  int count = 0;
  do digits[count++] = char('0' + n % 10); while ((n /= 10) > 0 && count < 11);
  while (count > 0) buffer[(*length)++] = digits[--count];
}

// Column 1 of the row below g_exit_row; a line feed on the last row
// scrolls the screen to make that row.
void move_below_last_row() {
  int row = g_exit_row, rows = g_rows > 0 ? int(g_rows) : kRows;
  if (row <= 0) return;
  char sequence[32] = "\x1b[";
  std::size_t length = 2;
  append_number(sequence, &length, std::min(row + 1, rows));
  sequence[length++] = ';';
  sequence[length++] = '1';
  sequence[length++] = 'H';
  if (row + 1 > rows) sequence[length++] = '\n';
  write_all(sequence, length);
}

void keep_standard_error() {
  if (g_error_copy >= 0 || !isatty(kErr)) return;
  std::FILE* file = std::tmpfile();
  if (!file) return;
  std::fflush(stderr);
  int copy = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  int terminal = fcntl(kErr, F_DUPFD_CLOEXEC, 3);
  std::fclose(file);  // the copy keeps the (already unlinked) file
  if (copy < 0 || terminal < 0 || dup2(copy, kErr) < 0) {
    if (copy >= 0) close(copy);
    if (terminal >= 0) close(terminal);
    return;
  }
  g_error_copy = copy;
  g_error_terminal = terminal;
}

// Async-signal-safe: the terminal's standard error back, and what was kept
// written to it.
void show_standard_error() {
  if (g_error_copy < 0) return;
  dup2(g_error_terminal, kErr);
  close(g_error_terminal);
  char buffer[512];
  lseek(g_error_copy, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(g_error_copy, buffer, sizeof buffer)) > 0;)
    write_to(kErr, buffer, std::size_t(n));
  close(g_error_copy);
  g_error_copy = g_error_terminal = -1;
}

// The ending and the crash signals blocked in the calling thread; `before`
// receives the mask they are lifted back to. Async-signal-safe.
void hold_fatal_signals(sigset_t& before) {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kEndingSignals) sigaddset(&held, sig);
  for (int sig : kCrashSignals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
}

// Async-signal-safe: only write, lseek, read, dup2, close, tcflush,
// tcsetattr and sigprocmask. The cursor goes below the last written row,
// so that what follows (what standard error kept, the shell's prompt, a
// program started from here) starts on a line of its own. At the end
// (`at_end`) keys typed ahead are dropped; for a program started from here
// they stay.
//
// The fatal signals wait until the restore is whole: one that comes while
// it writes (a closing terminal sends SIGHUP then) would otherwise find
// the terminal marked restored and end the process with it still raw.
void restore_now(bool at_end) {
  sigset_t before;
  hold_fatal_signals(before);
  if (g_open) {
    write_all(kRestore, sizeof kRestore - 1);
    move_below_last_row();
    if (at_end) tcflush(kIn, TCIFLUSH);
    tcsetattr(kIn, TCSANOW, &g_saved);  // never waits on a stuck terminal
    show_standard_error();
    g_open = 0;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void restore_at_exit() { restore_now(true); }

void on_fatal_signal(int sig) {
  if (sig < 31 && (g_let_through & (1 << sig))) {
    g_came_while_held.fetch_or(1 << sig);  // read_in makes it pending again
    return;
  }
  int saved_errno = errno;
  restore_now(true);
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void on_interrupt(int) { g_interrupt = 1; }
void on_resize(int) { g_resized = 1; }

void handle(int sig, void (*handler)(int)) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // keep what the parent chose
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Calls are restarted; a wait for a key (poll) still ends, so that the
  // key reader sees Ctrl-C and a new size at once.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_at_exit);
  // Ctrl-C is marked, to end the program at its next step (console.h);
  // every other ending signal, and a crash, ends it at once.
  for (int sig : kEndingSignals) handle(sig, sig == SIGINT ? on_interrupt : on_fatal_signal);
  for (int sig : kCrashSignals) handle(sig, on_fatal_signal);
  handle(SIGWINCH, on_resize);
}

// Asks the terminal to grow to the whole screen (xterm's window operation
// 8) and waits a little for it to reach at least the size needed.
// Terminals that do not know the request ignore it.
bool ask_to_grow(int& rows, int& columns) {
  std::string request = "\x1b[8;" + std::to_string(std::max(rows, kRows)) +
                        ';' + std::to_string(std::max(columns, kColumns)) + 't';
  write_all(request.data(), request.size());
  for (int i = 0; i < 10; ++i) {
    struct timespec pause {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (size(rows, columns) && big_enough(rows, columns)) return true;
  }
  return false;
}

// Keys one by one, no echo, Enter as CR, Ctrl-S and Ctrl-Q as keys. Ctrl-C
// stays the interrupt key (SIGINT), so that it is seen at any moment, not
// only when a key is read; the other signal keys (Ctrl-\, Ctrl-Z) are
// keys. The output queue is kept when Ctrl-C comes. Output processing stays
// on, so programs started from here print lines as usual.
struct termios raw_mode(const struct termios& cooked) {
  struct termios raw = cooked;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                           ICRNL | IXON);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VINTR] = 3;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Raw mode on, the scroll region set, standard error kept. The fatal
// signals wait meanwhile: one that came between raw mode and its mark in
// g_open, or between standard error pointed at the kept file and that
// file recorded, would leave the terminal raw or the messages lost.
bool take() {
  sigset_t before;
  hold_fatal_signals(before);
  bool taken = tcsetattr(kIn, TCSADRAIN, &g_raw) == 0;
  if (taken) {
    g_open = 1;
    std::fflush(stdout);
    int rows = 0, columns = 0;
    size(rows, columns);
    g_rows = rows > 0 ? rows : kRows;
    // Setting the region homes the cursor: it is saved and put back around.
    std::string region = "\x1b" "7\x1b[1;" + std::to_string(shown_rows(rows)) + "r\x1b" "8";
    write_all(region.data(), region.size());
    keep_standard_error();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken;
}

}  // namespace

const char* program_name() {
  return program_invocation_short_name ? program_invocation_short_name : "console";
}

bool size(int& rows, int& columns) {
  struct winsize ws {};
  if (ioctl(kOut, TIOCGWINSZ, &ws) != 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

bool big_enough(int rows, int columns) {
  return (rows == 0 || rows >= kMinRows) && (columns == 0 || columns >= kColumns);
}

int shown_rows(int rows) { return rows > 0 && rows < kRows ? rows : kRows; }

std::string size_message(int rows, int columns, const std::string& lead) {
  const std::string text = lead + "terminal has " + std::to_string(columns) + " columns and " +
                           std::to_string(rows) + " rows; it needs at least " +
                           std::to_string(kColumns) + " columns and " + std::to_string(kMinRows) +
                           " rows.";
  // Broken between words to fit the terminal's width.
  const std::size_t width = columns >= 20 ? std::size_t(columns) : 20;
  std::string lines, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines += line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return lines + line + '\n';
}

bool open(SmallTerminal small) {
  if (g_open) return true;
  if (!isatty(kIn) || !isatty(kOut)) {
    std::fprintf(stderr, "%s: needs a terminal on standard input and output\n",
                 program_name());
    return false;
  }
  int rows = 0, columns = 0;
  size(rows, columns);
  if (!big_enough(rows, columns) && !ask_to_grow(rows, columns) &&
      small == SmallTerminal::refuse) {
    const std::string lead = std::string(program_name()) + ": the ";
    std::fputs(size_message(rows, columns, lead).c_str(), stderr);
    return false;
  }
  if (tcgetattr(kIn, &g_saved) != 0) {
    std::fprintf(stderr, "%s: cannot read the terminal's mode: %s\n",
                 program_name(), std::strerror(errno));
    return false;
  }
  g_raw = raw_mode(g_saved);
  install_handlers();
  g_resized = 0;
  if (!take()) {
    std::fprintf(stderr, "%s: cannot set the terminal's mode: %s\n",
                 program_name(), std::strerror(errno));
    return false;
  }
  return true;
}

bool is_open() { return g_open != 0; }

void restore() { restore_now(true); }

void suspend() { restore_now(false); }

bool resume() { return g_open || take(); }

void write_out(const std::string& bytes) {
  if (g_open) write_all(bytes.data(), bytes.size());
}

void set_exit_row(int row) { g_exit_row = row; }

void set_rows(int rows) { g_rows = rows > 0 ? rows : kRows; }

void drop_typed_ahead() {
  if (g_open) tcflush(kIn, TCIFLUSH);
}

void start_line() {
  if (!g_open) return;
  tcflush(kIn, TCIFLUSH);
  write_all("\x1b[6n", 4);  // the terminal answers ESC [ row ; column R
  std::string answer;
  int column = 0;
  struct timespec wait {0, 20 * 1000 * 1000};
  for (int tries = 0; tries < 25 && column == 0; ++tries) {
    struct pollfd p {kIn, POLLIN, 0};
    if (ppoll(&p, 1, &wait, nullptr) <= 0) continue;
    char b;
    if (::read(kIn, &b, 1) != 1) break;
    answer += b;
    const std::size_t start = answer.rfind("\x1b[");
    if (b == 'R' && start != std::string::npos) {
      const std::size_t semicolon = answer.find(';', start);
      if (semicolon != std::string::npos) column = std::atoi(answer.c_str() + semicolon + 1);
    }
  }
  if (column != 1) write_all("\r\n", 2);
}

bool take_interrupt() { return g_interrupt.exchange(0) != 0; }

bool take_resize() { return g_resized.exchange(0) != 0; }

Input read_in(int timeout_ms, std::string& bytes) {
  // The signals that end the wait are held while their marks are looked
  // at, and let through only inside ppoll: one that comes in between still
  // ends the wait. Ctrl-C and SIGWINCH are let through even when the caller
  // holds them; so are the other ending signals it holds, which are only
  // marked.
  sigset_t held, others, waiting;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGWINCH);
  struct timespec limit {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  for (;;) {
    sigprocmask(SIG_BLOCK, &held, &others);
    waiting = others;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGWINCH);
    int let_through = 0;
    for (int sig : kEndingSignals) {
      if (sig != SIGINT && sig < 31 && sigismember(&others, sig) == 1) {
        sigdelset(&waiting, sig);
        let_through |= 1 << sig;
      }
    }
    int ready = 0, poll_error = 0;
    if (!g_interrupt && !g_resized) {
      struct pollfd p {kIn, POLLIN, 0};
      g_let_through = let_through;
      ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &waiting);
      poll_error = errno;
      g_let_through = 0;
    }
    sigprocmask(SIG_SETMASK, &others, nullptr);
    if (const int came = g_came_while_held.exchange(0)) {
      // Held again: each waits for the caller to let it through.
      for (int sig = 1; sig < 31; ++sig)
        if (came & (1 << sig)) raise(sig);
      return Input::kEnding;
    }
    if (g_interrupt) return Input::kInterrupted;
    if (g_resized) return Input::kResized;
    if (ready < 0) {
      if (poll_error == EINTR) continue;
      return Input::kEnded;
    }
    if (ready == 0) return Input::kTimeOut;
    // One byte at a time: keys typed ahead of what this program reads stay
    // in the terminal for the next reader, such as a program started from
    // here, as DOS's keyboard buffer does.
    char buffer[1];
    ssize_t n = ::read(kIn, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, std::size_t(n));
      return Input::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Input::kEnded;
  }
}

}  // namespace terminal
}  // namespace con
