// The 25x80 colour text console the installer and the launcher draw on.
//
// A model of the screen (a CP437 byte and an attribute per cell, the text
// position, the text colour 0-31, the wrap flag) is the truth; with the
// terminal backend every change is also written to the terminal with ANSI
// sequences, CP437 shown as UTF-8, before the operation returns, and keys
// come from the terminal in raw mode (keyboard.h turns its sequences into
// DOS codes). With the memory backend (tests) keys come from a string and
// the model is read back cell by cell. Before either is opened the model
// works but shows nowhere, and a key read ends the program (below).
//
// A program makes one Console in main and hands it to everything that
// draws or reads keys; the operations keep the console library's names, as
// members. Tests make as many memory consoles as they like, side by side.
// The terminal is the process's: at most one console holds it at a time.
// Rows and columns count from 1. This header is the contract the programs
// rely on; the layer may add more below, but keeps these.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace con {

constexpr int kRows = 25;
constexpr int kColumns = 80;

/// Exit status of a program ended by Ctrl-C: 128 + SIGINT, what shells
/// report for an interrupted program.
constexpr int kInterruptStatus = 130;

/// Thrown instead of exiting while throw_on_interrupt(true) is in force
/// (in-process tests that want to see the end and carry on).
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "ended by Ctrl-C"; }
};

constexpr int16_t _GCLEARSCREEN = 0;
constexpr int16_t _GWRAPOFF = 0, _GWRAPON = 1;

struct rccoord { int16_t row; int16_t col; };

struct Cell {
  uint8_t ch;    // CP437 byte
  uint8_t attr;  // low 4 bits foreground, bit 7 blink, bits 4-6 background
};

class Console {
 public:
  /// No backend yet: a blank screen, colour 7, wrap on, cursor at (1, 1).
  Console();
  /// Gives the terminal back, as at the end (below), when this console
  /// holds it.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // ---- Backends ------------------------------------------------------------

  /// Puts the real terminal in raw mode and mirrors the model to it. Returns
  /// false, with a message on standard error, when standard input or output
  /// is not a terminal or the terminal stays smaller than 80 columns by 24
  /// rows (a terminal of 24 rows shows rows 1-24; row 25 stays in the
  /// model), or when another console holds the terminal. The model starts
  /// as a blank screen, colour 7, cursor at (1, 1); nothing on the terminal
  /// is cleared.
  ///
  /// While it is open, a change of the terminal's size draws the whole
  /// model again, or a message while the terminal is smaller than 80x24;
  /// what the program writes to standard error is kept and shown after the
  /// terminal is restored (drawn over by the next screen, it could not be
  /// read).
  ///
  /// The terminal is restored on every way out (this console's end, exit,
  /// Ctrl-C, fatal signal): its modes, colours, scroll region and cursor;
  /// the cursor goes to column 1 of the row below the last row holding
  /// text (a line feed scrolls when that is below the terminal), so that
  /// the shell's prompt starts on a line of its own; nothing is cleared;
  /// keys typed ahead and not read are dropped.
  bool open_terminal();

  /// In-memory backend for tests: `keys` are the bytes the keyboard
  /// delivers (two bytes 0, scan for a key without a character code).
  /// Resets the model to a blank screen, colour 7, wrap on, cursor at
  /// (1, 1). When the keys run out a read ends the program as Ctrl-C does,
  /// so a test never hangs.
  void open_memory(std::string keys);

  /// Adds keys to the memory backend's queue.
  void push_keys(std::string_view keys);

  // ---- The end by Ctrl-C ---------------------------------------------------
  //
  // Ctrl-C (code 3) read by getch, getche or gets ends the program, as
  // DOS's Ctrl-Break does: "^C" and a new line are shown at the cursor, the
  // terminal is restored, and the program exits with kInterruptStatus
  // through exit() (atexit handlers run, open files are flushed). The same
  // happens when the keys run out: the memory backend's queue is empty, the
  // terminal's input has ended (end of file, hang-up), or no backend is
  // open.
  //
  // On the terminal Ctrl-C is seen at any moment, also while the program is
  // busy (copying, unpacking) and reads no key: the next console operation
  // ends the program so, before it draws anything.

  /// Chooses between exiting (false, the default) and throwing Interrupted
  /// (true) at the end by Ctrl-C. Returns the previous choice.
  bool throw_on_interrupt(bool on);

  /// Runs another program on this terminal: `start` starts it and waits
  /// for its end (as dos::spawnl does) and returns its result. The terminal
  /// is given back first, as at the end (the other program finds and
  /// restores it as the shell has it; the cursor stands below the last
  /// text), and taken again after. What the other program drew stays on
  /// the screen but is not in the model: until the next clear the end
  /// leaves the cursor where the other program put it. A result of
  /// kInterruptStatus (the other program ended by Ctrl-C) ends this program
  /// the same way, without a second "^C". Otherwise returns the result.
  int run_program(const std::function<int()>& start);

  /// Writes what is drawn but not yet on the terminal. Every operation
  /// below already does so before it returns; this is for callers that
  /// write to the terminal by other means.
  void flush();

  // ---- Console library -----------------------------------------------------

  void _settextposition(int16_t row, int16_t column);
  void _outtext(const char* text);
  int16_t _settextcolor(int16_t colour);
  int16_t _gettextcolor() const;
  /// Every area (screen, viewport, window) is the whole 25x80 screen.
  void _clearscreen(int16_t area);
  int16_t _wrapon(int16_t on);
  /// The text position; after a line was cut at column 80 (wrapping off),
  /// the column stays 80.
  rccoord _gettextposition() const;

  /// Video mode 3: clears the terminal and the model, cursor home, colour 7.
  void set_video_mode_3();

  // ---- Keyboard ------------------------------------------------------------

  /// One key, no echo (0 then the scan code for keys without a character).
  /// Enter is 13, Backspace 8, Escape 27; typed UTF-8 characters arrive as
  /// their CP437 byte.
  int getch();
  /// One key, echoed at the cursor as teletype output (a key without a
  /// character code echoes nothing).
  int getche();
  /// A line edited with echo, Backspace and Enter; at most size - 1
  /// characters are taken. The line ends with a zero, without the Enter.
  /// Enter (13, or a line feed) echoes as a new line; characters beyond the
  /// buffer's room are refused with a bell; keys without a character code
  /// and other control keys are ignored. Returns buffer, or nullptr (taking
  /// no keys) when buffer is null or size is below 1.
  char* gets(char* buffer, int size);

  // ---- Standard output -----------------------------------------------------

  /// Teletype output at the cursor in the current colour: wraps at column
  /// 80, scrolls at row 25, "\n" starts the next line at column 1. What the
  /// programs print on standard output goes through here.
  void put_stdout(std::string_view text);
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- Model read-back (tests) ---------------------------------------------

  /// The cell at (row, column); {0, 0} outside the screen.
  Cell cell(int row, int column) const;
  /// Row `row` as 80 CP437 bytes; empty outside the screen.
  std::string row_text(int row) const;

 private:
  struct State;
  bool on_terminal() const;
  void follow_size();
  void sync();
  [[noreturn]] void end_by_interrupt();
  void act_on_interrupt();
  bool fill_from_terminal();
  int read_code();
  void echo(std::string_view text);

  std::unique_ptr<State> state_;
};

}  // namespace con
