// The console library on the screen model, with the memory or the terminal
// backend behind it, and the keyboard: getch, getche and the line editor.

#include "platform/console/console.h"

#include <stdlib.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/console/keyboard.h"
#include "platform/console/screen_model.h"
#include "platform/console/terminal.h"

namespace con {
namespace {

// The console that holds the terminal, or null.
//
// The terminal is one per process (standard input and output, the mode
// saved when it was taken), and what restores it on the ways out that no
// caller sees (exit, Ctrl-C's signal, a fatal signal) can be handed
// nothing: so its state stays in the terminal layer, for the process, and
// this pointer says which console draws on it. Invariants:
//  1. At most one console holds the terminal: open_terminal on another one
//     fails while it does.
//  2. A console holds the terminal from its open_terminal to its end: its
//     destructor gives the terminal back and clears the pointer, so the
//     pointer never outlives its console.
//  3. Only the holder draws on the terminal and acts on its marks (Ctrl-C,
//     a new size): the backend of every other console is not the terminal.
const Console* g_terminal_holder = nullptr;

enum class Backend { kNone, kMemory, kTerminal };

// How long the rest of a key that starts with ESC may take: a terminal
// sends a key's bytes together, a person's next key comes later.
constexpr int kRestOfKeyMs = 50;

}  // namespace

// One console's whole state. Invariants:
//  1. backend is kTerminal only in the console g_terminal_holder names.
//  2. scan_code_next is true only when the last code read was a 0 that
//     starts a key pair: the next code is a scan code, never Ctrl-C.
//  3. Once interrupted, the console draws nothing and reads no key until
//     a backend is opened again.
//  4. Every public operation holds `lock` while it works on the model, the
//     view or the keys: a LongStep's thread draws only while it holds it.
struct Console::State {
  std::mutex lock;
  ScreenModel model;
  Backend backend = Backend::kNone;
  std::deque<uint8_t> keys;   // DOS key codes waiting to be read
  std::string typed;          // terminal bytes not yet turned into keys
  TerminalView view;
  bool scan_code_next = false;
  bool too_small = false;  // the terminal shows the size message, not the model
  // A program started from here drew on the screen since: the model is not
  // what the terminal shows until the next clear.
  bool foreign = false;
  bool interrupted = false;
  int bells = 0;
};

namespace {

using Guard = std::lock_guard<std::mutex>;

// The screen handed to a program started from here: each cell as four hex
// digits (character, attribute), row by row.
constexpr const char* kScreenVariable = "SV_CONSOLE_SCREEN";
constexpr std::size_t kScreenDigits = std::size_t(kRows) * kColumns * 4;

std::string encode_screen(const ScreenModel& model) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kScreenDigits);
  for (const auto& row : model.cells)
    for (const Cell& cell : row)
      for (uint8_t b : {cell.ch, cell.attr}) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes the cells of a handed screen into `model`; a value of another
// length or with another character than a hex digit is not a screen and
// changes nothing. Attributes keep only what the model has (foreground and
// blink: the background is black).
void decode_screen(std::string_view text, ScreenModel& model) {
  if (text.size() != kScreenDigits) return;
  for (char c : text)
    if (hex_digit(c) < 0) return;
  std::size_t i = 0;
  auto next = [&] {
    const int b = hex_digit(text[i]) * 16 + hex_digit(text[i + 1]);
    i += 2;
    return uint8_t(b);
  };
  for (auto& row : model.cells)
    for (Cell& cell : row) {
      cell.ch = next();
      cell.attr = next() & 0x8F;
    }
}

}  // namespace

Console::Console() : state_(std::make_unique<State>()) {}

Console::~Console() {
  if (g_terminal_holder != this) return;
  terminal::restore();
  g_terminal_holder = nullptr;
}

// Asked by every operation that draws or reads a key: invariant 1 is
// checked here.
bool Console::on_terminal() const {
  assert(state_->backend != Backend::kTerminal || g_terminal_holder == this);
  return state_->backend == Backend::kTerminal && terminal::is_open();
}

// After a change of the terminal's size: the whole model drawn again, or,
// while the terminal is too small for it, a message saying so.
void Console::follow_size() {
  State& c = *state_;
  int rows = 0, columns = 0;
  terminal::size(rows, columns);
  terminal::set_rows(rows);
  c.too_small = !terminal::big_enough(rows, columns);
  if (c.too_small) {
    terminal::write_out("\x1b[r\x1b[0m\x1b[2J\x1b[H" + terminal::size_message(rows, columns, "The "));
  } else if (c.foreign) {
    // The other program's screen stays, its cursor too.
    c.view.assume(c.model, terminal::shown_rows(rows), true);
  } else {
    c.view.repaint(terminal::shown_rows(rows));
  }
}

// Brings the terminal up to the model (one write).
void Console::sync() {
  State& c = *state_;
  if (c.model.cleared) c.foreign = false;
  if (on_terminal()) {
    if (terminal::take_resize()) follow_size();
    if (!c.too_small) {
      std::string out;
      c.view.render(c.model, out);
      if (!out.empty()) terminal::write_out(out);
    }
    terminal::set_exit_row(c.foreign ? 0 : c.model.last_text_row());
  } else {
    c.model.scrolled = 0;
    c.model.cleared = false;
  }
}

// Invariant 3 from here on; `show` puts "^C" at the cursor (Ctrl-C, the
// keys' end), unless a program started from here has shown it.
void Console::interrupt(bool show) {
  State& c = *state_;
  if (on_terminal()) terminal::take_interrupt();
  if (show && !c.foreign) c.model.write_teletype("^C\n");
  sync();
  c.interrupted = true;
}

// Ctrl-C that came while the program was busy interrupts the console
// before anything more is drawn. True once the console is interrupted.
bool Console::stopped() {
  State& c = *state_;
  if (!c.interrupted && on_terminal() && terminal::take_interrupt()) interrupt(true);
  return c.interrupted;
}

// Reads terminal bytes until at least one key code is waiting. A key
// started by ESC and cut short is completed for up to kRestOfKeyMs, then
// taken as it stands (ESC alone is Escape). Keys typed while the size
// message shows are dropped.
Console::Filled Console::fill_from_terminal() {
  State& c = *state_;
  std::string codes;
  for (;;) {
    while (!c.typed.empty()) {
      std::size_t taken = translate_key(c.typed, false, codes);
      if (taken == 0) break;
      c.typed.erase(0, taken);
    }
    if (c.too_small) codes.clear();  // nobody sees what they would answer
    if (!codes.empty()) break;
    switch (terminal::read_in(c.typed.empty() ? -1 : kRestOfKeyMs, c.typed)) {
      case terminal::Input::kData: break;
      case terminal::Input::kTimeOut:  // the rest is not coming
        c.typed.erase(0, translate_key(c.typed, true, codes));
        break;
      case terminal::Input::kResized: sync(); break;
      case terminal::Input::kEnded:
      case terminal::Input::kInterrupted: return Filled::kEnded;
      case terminal::Input::kEnding: return Filled::kEnding;
    }
  }
  for (char code : codes) c.keys.push_back(uint8_t(code));
  return Filled::kKeys;
}

// The next key code; Ctrl-C and the end of the keys interrupt the console
// (kInterrupted).
int Console::read_code() {
  State& c = *state_;
  if (stopped()) return kInterrupted;
  sync();
  if (c.keys.empty()) {
    const Filled filled =
        c.backend == Backend::kTerminal ? fill_from_terminal() : Filled::kEnded;
    if (filled != Filled::kKeys) {
      interrupt(filled == Filled::kEnded);
      return kInterrupted;
    }
  }
  int code = c.keys.front();
  c.keys.pop_front();
  bool is_scan = c.scan_code_next;
  c.scan_code_next = !is_scan && code == 0;
  if (!is_scan && code == 3) {
    interrupt(true);
    return kInterrupted;
  }
  return code;
}

void Console::echo(std::string_view text) {
  if (stopped()) return;
  state_->model.write_teletype(text);
  sync();
}

void Console::bell() {
  State& c = *state_;
  ++c.bells;
  if (on_terminal()) terminal::write_out("\a");
}

// ---- Backends --------------------------------------------------------------

bool Console::open_terminal(SmallTerminal small) {
  State& c = *state_;
  Guard guard(c.lock);
  if (on_terminal()) return true;
  if (g_terminal_holder != nullptr && g_terminal_holder != this) {
    std::fprintf(stderr, "%s: the terminal is held by another console\n",
                 terminal::program_name());
    return false;
  }
  if (!terminal::open(small)) return false;
  g_terminal_holder = this;
  c.backend = Backend::kTerminal;
  c.model.reset();
  // What the program that started this one left on the screen.
  if (const char* handed = std::getenv(kScreenVariable)) {
    decode_screen(handed, c.model);
    unsetenv(kScreenVariable);
  }
  int rows = 0, columns = 0;
  terminal::size(rows, columns);
  c.view.assume(c.model, terminal::shown_rows(rows));
  c.model.cleared = false;
  c.keys.clear();
  c.typed.clear();
  c.scan_code_next = false;
  c.too_small = c.foreign = c.interrupted = false;
  if (!terminal::big_enough(rows, columns)) follow_size();  // the size message
  sync();  // the cursor to (1, 1), where the model has it
  return true;
}

void Console::open_memory(std::string keys) {
  State& c = *state_;
  Guard guard(c.lock);
  c.backend = Backend::kMemory;
  c.model.reset();
  c.keys.assign(keys.begin(), keys.end());
  c.typed.clear();
  c.scan_code_next = false;
  c.foreign = c.interrupted = false;
  sync();
}

void Console::push_keys(std::string_view keys) {
  Guard guard(state_->lock);
  state_->keys.insert(state_->keys.end(), keys.begin(), keys.end());
}

bool Console::interrupted() {
  Guard guard(state_->lock);
  return stopped();
}

void Console::flush() {
  Guard guard(state_->lock);
  sync();
}

int Console::run_program(const std::function<int()>& start) {
  State& c = *state_;
  std::unique_lock<std::mutex> guard(c.lock);
  if (stopped()) return kInterruptStatus;
  const bool ours = on_terminal();
  if (ours) {
    sync();
    // Only a model that is what the screen shows is worth handing on.
    if (!c.foreign && !c.too_small) setenv(kScreenVariable, encode_screen(c.model).c_str(), 1);
    terminal::suspend();
  }
  guard.unlock();
  const int result = start();
  guard.lock();
  if (ours) {
    unsetenv(kScreenVariable);
    terminal::resume();
    terminal::set_exit_row(0);
    // Ended by a signal it may have had no chance to catch (SIGKILL): the
    // cursor may stand in the middle of a line.
    if (result >= 128 && result != kInterruptStatus) terminal::start_line();
  }
  c.foreign = true;
  if (result == kInterruptStatus) interrupt(false);
  return result;
}

bool Console::holds_terminal() {
  Guard guard(state_->lock);
  return on_terminal();
}

void Console::catch_up_when_idle() {
  State& c = *state_;
  // An operation of the program in progress brings the terminal up itself.
  std::unique_lock<std::mutex> guard(c.lock, std::try_to_lock);
  if (guard.owns_lock() && on_terminal() && !c.interrupted) sync();
}

void Console::drop_typed_ahead() {
  State& c = *state_;
  Guard guard(c.lock);
  if (c.backend != Backend::kTerminal) return;  // the memory keys are a test's script
  c.keys.clear();
  c.typed.clear();
  c.scan_code_next = false;
  terminal::drop_typed_ahead();
}

// ---- Console library -------------------------------------------------------

void Console::_settextposition(int16_t row, int16_t column) {
  Guard guard(state_->lock);
  if (stopped()) return;
  state_->model.set_position(row, column);
  sync();
}

void Console::_outtext(const char* text) {
  if (text == nullptr) return;
  Guard guard(state_->lock);
  if (stopped()) return;
  state_->model.write_text(text);
  sync();
}

int16_t Console::_settextcolor(int16_t colour) {
  Guard guard(state_->lock);
  int16_t previous = int16_t(state_->model.colour);
  state_->model.colour = colour & 0x1F;
  return previous;
}

int16_t Console::_gettextcolor() const {
  Guard guard(state_->lock);
  return int16_t(state_->model.colour);
}

void Console::_clearscreen(int16_t /*area*/) {
  Guard guard(state_->lock);
  if (stopped()) return;
  state_->model.clear();
  sync();
}

int16_t Console::_wrapon(int16_t on) {
  Guard guard(state_->lock);
  int16_t previous = state_->model.wrap ? _GWRAPON : _GWRAPOFF;
  state_->model.wrap = on != _GWRAPOFF;
  return previous;
}

rccoord Console::_gettextposition() const {
  Guard guard(state_->lock);
  const ScreenModel& m = state_->model;
  return rccoord{int16_t(m.row), int16_t(m.column)};
}

void Console::set_video_mode_3() {
  Guard guard(state_->lock);
  if (stopped()) return;
  ScreenModel& m = state_->model;
  m.colour = 7;
  m.clear();
  sync();
}

// ---- Keyboard --------------------------------------------------------------

int Console::getch() {
  Guard guard(state_->lock);
  return read_code();
}

int Console::getche() {
  Guard guard(state_->lock);
  bool is_scan = state_->scan_code_next;
  int code = read_code();
  if (code != kInterrupted && !is_scan && code != 0) {
    char ch = char(code);
    echo(std::string_view(&ch, 1));
  }
  return code;
}

char* Console::gets(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return nullptr;
  Guard guard(state_->lock);
  int length = 0;
  buffer[0] = '\0';
  for (;;) {
    int code = read_code();
    // A key without a character code is refused whole: its scan code
    // follows.
    if (code == 0) code = read_code() == kInterrupted ? kInterrupted : 0;
    if (code == kInterrupted) {
      buffer[length] = '\0';
      return nullptr;
    }
    if (code == '\r' || code == '\n') {
      echo("\n");
      break;
    }
    if (code == '\b' || code == 0x7F) {
      if (length > 0) {
        --length;
        echo("\b \b");
      }
      continue;
    }
    if (code < 0x20 || length >= size - 1) {
      bell();
      continue;
    }
    buffer[length++] = char(code);
    char ch = char(code);
    echo(std::string_view(&ch, 1));
  }
  buffer[length] = '\0';
  return buffer;
}

// ---- Standard output -------------------------------------------------------

void Console::put_stdout(std::string_view text) {
  Guard guard(state_->lock);
  echo(text);
}

int Console::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (std::size_t(n) < sizeof small) {
    va_end(again);
    put_stdout(std::string_view(small, std::size_t(n)));
    return n;
  }
  std::vector<char> big(std::size_t(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  put_stdout(std::string_view(big.data(), std::size_t(n)));
  return n;
}

// ---- Model read-back -------------------------------------------------------

Cell Console::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return Cell{0, 0};
  Guard guard(state_->lock);
  return state_->model.cells[row - 1][column - 1];
}

std::string Console::row_text(int row) const {
  if (row < 1 || row > kRows) return {};
  Guard guard(state_->lock);
  std::string text(kColumns, ' ');
  for (int c = 0; c < kColumns; ++c) text[c] = char(state_->model.cells[row - 1][c].ch);
  return text;
}

int Console::bells() const {
  Guard guard(state_->lock);
  return state_->bells;
}

}  // namespace con
