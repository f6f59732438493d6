// The console library on the screen model, with the memory or the terminal
// backend behind it, and the keyboard: getch, getche and the line editor.

#include "platform/console/console.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
struct Console::State {
  ScreenModel model;
  Backend backend = Backend::kNone;
  std::deque<uint8_t> keys;   // DOS key codes waiting to be read
  std::string typed;          // terminal bytes not yet turned into keys
  TerminalView view;
  bool throws = false;
  bool scan_code_next = false;
  bool too_small = false;  // the terminal shows the size message, not the model
  // A program started from here drew on the screen since: the model is not
  // what the terminal shows until the next clear.
  bool foreign = false;
};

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
    c.view.assume(c.model, terminal::shown_rows(rows));  // the other program's screen stays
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

void Console::end_by_interrupt() {
  State& c = *state_;
  if (on_terminal()) terminal::take_interrupt();
  // A program started from here that ended by Ctrl-C has shown it.
  if (!c.foreign) c.model.write_teletype("^C\n");
  sync();
  if (c.throws) throw Interrupted();
  std::exit(kInterruptStatus);
}

// Ctrl-C that came while the program was busy ends it before anything more
// is drawn.
void Console::act_on_interrupt() {
  if (on_terminal() && terminal::take_interrupt()) end_by_interrupt();
}

// Reads terminal bytes until at least one key code is waiting. A key
// started by ESC and cut short is completed for up to kRestOfKeyMs, then
// taken as it stands (ESC alone is Escape). False when the keys have ended
// or Ctrl-C came.
bool Console::fill_from_terminal() {
  State& c = *state_;
  std::string codes;
  for (;;) {
    while (!c.typed.empty()) {
      std::size_t taken = translate_key(c.typed, false, codes);
      if (taken == 0) break;
      c.typed.erase(0, taken);
    }
    if (!codes.empty()) break;
    switch (terminal::read_in(c.typed.empty() ? -1 : kRestOfKeyMs, c.typed)) {
      case terminal::Input::kData: break;
      case terminal::Input::kTimeOut:  // the rest is not coming
        c.typed.erase(0, translate_key(c.typed, true, codes));
        break;
      case terminal::Input::kResized: sync(); break;
      case terminal::Input::kEnded:
      case terminal::Input::kInterrupted: return false;
    }
  }
  for (char code : codes) c.keys.push_back(uint8_t(code));
  return true;
}

// The next key code; Ctrl-C and the end of the keys end the program.
int Console::read_code() {
  State& c = *state_;
  act_on_interrupt();
  sync();
  if (c.keys.empty()) {
    bool got = c.backend == Backend::kTerminal && fill_from_terminal();
    if (!got) end_by_interrupt();
  }
  int code = c.keys.front();
  c.keys.pop_front();
  bool is_scan = c.scan_code_next;
  c.scan_code_next = !is_scan && code == 0;
  if (!is_scan && code == 3) end_by_interrupt();
  return code;
}

void Console::echo(std::string_view text) {
  act_on_interrupt();
  state_->model.write_teletype(text);
  sync();
}

// ---- Backends --------------------------------------------------------------

bool Console::open_terminal() {
  State& c = *state_;
  if (on_terminal()) return true;
  if (g_terminal_holder != nullptr && g_terminal_holder != this) {
    std::fprintf(stderr, "%s: the terminal is held by another console\n",
                 terminal::program_name());
    return false;
  }
  if (!terminal::open()) return false;
  g_terminal_holder = this;
  c.backend = Backend::kTerminal;
  c.model.reset();
  int rows = 0, columns = 0;
  terminal::size(rows, columns);
  c.view.assume(c.model, terminal::shown_rows(rows));
  c.model.cleared = false;
  c.keys.clear();
  c.typed.clear();
  c.scan_code_next = false;
  c.too_small = c.foreign = false;
  sync();  // the cursor to (1, 1), where the model has it
  return true;
}

void Console::open_memory(std::string keys) {
  State& c = *state_;
  c.backend = Backend::kMemory;
  c.model.reset();
  c.keys.assign(keys.begin(), keys.end());
  c.typed.clear();
  c.scan_code_next = false;
  c.foreign = false;
  sync();
}

void Console::push_keys(std::string_view keys) {
  state_->keys.insert(state_->keys.end(), keys.begin(), keys.end());
}

bool Console::throw_on_interrupt(bool on) {
  bool previous = state_->throws;
  state_->throws = on;
  return previous;
}

void Console::flush() { sync(); }

int Console::run_program(const std::function<int()>& start) {
  act_on_interrupt();
  const bool ours = on_terminal();
  if (ours) {
    sync();
    terminal::suspend();
  }
  const int result = start();
  if (ours) {
    terminal::resume();
    terminal::set_exit_row(0);
  }
  state_->foreign = true;
  if (result == kInterruptStatus) end_by_interrupt();
  return result;
}

// ---- Console library -------------------------------------------------------

void Console::_settextposition(int16_t row, int16_t column) {
  act_on_interrupt();
  state_->model.set_position(row, column);
  sync();
}

void Console::_outtext(const char* text) {
  if (text == nullptr) return;
  act_on_interrupt();
  state_->model.write_text(text);
  sync();
}

int16_t Console::_settextcolor(int16_t colour) {
  int16_t previous = int16_t(state_->model.colour);
  state_->model.colour = colour & 0x1F;
  return previous;
}

int16_t Console::_gettextcolor() const { return int16_t(state_->model.colour); }

void Console::_clearscreen(int16_t /*area*/) {
  act_on_interrupt();
  state_->model.clear();
  sync();
}

int16_t Console::_wrapon(int16_t on) {
  int16_t previous = state_->model.wrap ? _GWRAPON : _GWRAPOFF;
  state_->model.wrap = on != _GWRAPOFF;
  return previous;
}

rccoord Console::_gettextposition() const {
  const ScreenModel& m = state_->model;
  return rccoord{int16_t(m.row), int16_t(m.column)};
}

void Console::set_video_mode_3() {
  act_on_interrupt();
  ScreenModel& m = state_->model;
  m.colour = 7;
  m.clear();
  sync();
}

// ---- Keyboard --------------------------------------------------------------

int Console::getch() { return read_code(); }

int Console::getche() {
  bool is_scan = state_->scan_code_next;
  int code = read_code();
  if (!is_scan && code != 0) {
    char ch = char(code);
    echo(std::string_view(&ch, 1));
  }
  return code;
}

char* Console::gets(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return nullptr;
  const State& c = *state_;
  int length = 0;
  for (;;) {
    int code = read_code();
    if (code == 0) {  // a key without a character: its scan code follows
      read_code();
      continue;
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
    if (code < 0x20) continue;
    if (length >= size - 1) {
      if (c.backend == Backend::kTerminal) terminal::write_out("\a");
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

void Console::put_stdout(std::string_view text) { echo(text); }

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
  return state_->model.cells[row - 1][column - 1];
}

std::string Console::row_text(int row) const {
  if (row < 1 || row > kRows) return {};
  std::string text(kColumns, ' ');
  for (int c = 0; c < kColumns; ++c) text[c] = char(state_->model.cells[row - 1][c].ch);
  return text;
}

}  // namespace con
