// The console library on the screen model, with the memory or the terminal
// backend behind it, and the keyboard: getch, getche and the line editor.

#include "platform/console/console.h"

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

enum class Backend { kNone, kMemory, kTerminal };

// The console's whole state: one per program, as on DOS.
struct Console {
  ScreenModel model;
  Backend backend = Backend::kNone;
  std::deque<uint8_t> keys;   // DOS key codes waiting to be read
  std::string typed;          // terminal bytes not yet turned into keys
  TerminalView view;
  bool throws = false;
  bool scan_code_next = false;  // the last code read was the 0 of a key pair
};

Console& console() {
  static Console c;
  return c;
}

// Brings the terminal up to the model (one write).
void sync() {
  Console& c = console();
  if (c.backend == Backend::kTerminal && terminal::is_open()) {
    std::string out;
    c.view.render(c.model, out);
    if (!out.empty()) terminal::write_out(out);
  } else {
    c.model.scrolled = 0;
    c.model.cleared = false;
  }
}

[[noreturn]] void end_by_interrupt() {
  Console& c = console();
  c.model.write_teletype("^C\n");
  sync();
  if (c.throws) throw Interrupted();
  std::exit(kInterruptStatus);
}

// Reads terminal bytes until at least one key code is waiting. An escape
// sequence cut short is completed for up to 50 ms, then taken as Escape.
bool fill_from_terminal() {
  Console& c = console();
  std::string codes;
  for (;;) {
    while (!c.typed.empty()) {
      std::size_t taken = translate_key(c.typed, false, codes);
      if (taken == 0) break;
      c.typed.erase(0, taken);
    }
    if (!codes.empty()) break;
    bool ended = false;
    std::string more = terminal::read_in(c.typed.empty() ? -1 : 50, ended);
    if (ended) return false;
    if (more.empty()) {  // time-out: the sequence is not coming
      std::size_t taken = translate_key(c.typed, true, codes);
      c.typed.erase(0, taken);
    }
    c.typed += more;
  }
  for (char code : codes) c.keys.push_back(uint8_t(code));
  return true;
}

// The next key code; Ctrl-C and the end of the keys end the program.
int read_code() {
  Console& c = console();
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

void echo(std::string_view text) {
  console().model.write_teletype(text);
  sync();
}

}  // namespace

// ---- Backends --------------------------------------------------------------

bool open_terminal() {
  Console& c = console();
  if (c.backend == Backend::kTerminal && terminal::is_open()) return true;
  if (!terminal::open()) return false;
  c.backend = Backend::kTerminal;
  c.model.reset();
  c.view.assume(c.model);
  c.model.cleared = false;
  c.keys.clear();
  c.typed.clear();
  c.scan_code_next = false;
  sync();  // the cursor to (1, 1), where the model has it
  return true;
}

void open_memory(std::string keys) {
  Console& c = console();
  c.backend = Backend::kMemory;
  c.model.reset();
  c.keys.assign(keys.begin(), keys.end());
  c.typed.clear();
  c.scan_code_next = false;
  sync();
}

void push_keys(std::string_view keys) {
  console().keys.insert(console().keys.end(), keys.begin(), keys.end());
}

bool throw_on_interrupt(bool on) {
  bool previous = console().throws;
  console().throws = on;
  return previous;
}

void flush() { sync(); }

// ---- Console library -------------------------------------------------------

void _settextposition(int16_t row, int16_t column) {
  console().model.set_position(row, column);
  sync();
}

void _outtext(const char* text) {
  if (text == nullptr) return;
  console().model.write_text(text);
  sync();
}

int16_t _settextcolor(int16_t colour) {
  int16_t previous = int16_t(console().model.colour);
  console().model.colour = colour & 0x1F;
  return previous;
}

int16_t _gettextcolor() { return int16_t(console().model.colour); }

// Every area (screen, viewport, window) is the whole 25x80 screen here.
void _clearscreen(int16_t /*area*/) {
  console().model.clear();
  sync();
}

int16_t _wrapon(int16_t on) {
  int16_t previous = console().model.wrap ? _GWRAPON : _GWRAPOFF;
  console().model.wrap = on != _GWRAPOFF;
  return previous;
}

rccoord _gettextposition() {
  const ScreenModel& m = console().model;
  return rccoord{int16_t(m.row), int16_t(m.column)};
}

void set_video_mode_3() {
  ScreenModel& m = console().model;
  m.colour = 7;
  m.clear();
  sync();
}

// ---- Keyboard --------------------------------------------------------------

int getch() { return read_code(); }

int getche() {
  bool is_scan = console().scan_code_next;
  int code = read_code();
  if (!is_scan && code != 0) {
    char ch = char(code);
    echo(std::string_view(&ch, 1));
  }
  return code;
}

char* gets(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return nullptr;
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
      if (console().backend == Backend::kTerminal) terminal::write_out("\a");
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

void put_stdout(std::string_view text) { echo(text); }

int printf(const char* format, ...) {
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

Cell cell(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return Cell{0, 0};
  return console().model.cells[row - 1][column - 1];
}

std::string row_text(int row) {
  if (row < 1 || row > kRows) return {};
  std::string text(kColumns, ' ');
  for (int c = 0; c < kColumns; ++c) text[c] = char(console().model.cells[row - 1][c].ch);
  return text;
}

}  // namespace con
