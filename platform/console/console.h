// The 25x80 colour text console the installer and the launcher draw on.
//
// A model of the screen (a CP437 byte and an attribute per cell, the text
// position, the text colour 0-31, the wrap flag) is the truth; with the
// terminal backend every change is also written to the terminal with ANSI
// sequences, CP437 shown as UTF-8, before the operation returns, and keys
// come from the terminal in raw mode (keyboard.h turns its sequences into
// DOS codes). With the memory backend (tests) keys come from a string and
// the model is read back cell by cell. Before either is opened the model
// works but shows nowhere, and a key read finds the keys ended (below).
//
// A program makes one Console in main and hands it to everything that
// draws or reads keys; the operations keep the console library's names, as
// members. Tests make as many memory consoles as they like, side by side.
// The terminal is the process's: at most one console holds it at a time.
// Rows and columns count from 1. This header is the contract the programs
// rely on; the layer may add more below, but keeps these.
#pragma once

#include <cstdint>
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

/// What getch and getche return once the console is interrupted (below).
constexpr int kInterrupted = -1;

/// The scan code of a typed character that code page 437 lacks (日, €),
/// or of bytes that are not UTF-8: such a key arrives as a key without a
/// character code (0, then this code, which no DOS key has), so that it is
/// ignored where keys are, and refused with a bell by the line editor.
constexpr int kScanNotInCodePage = 0xFF;

/// What open_terminal does with a terminal smaller than 80x24.
enum class SmallTerminal {
  refuse,  // says so on standard error and fails
  wait,    // shows the size message until the terminal has grown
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
  /// rows and `small` is refuse (a terminal of 24 rows shows rows 1-24; row
  /// 25 stays in the model), or when another console holds the terminal.
  /// The model starts as a blank screen, colour 7, cursor at (1, 1), or, in
  /// a program started by a console's run_program, as the screen that
  /// program left (its cells come in the environment, below); nothing on
  /// the terminal is cleared.
  ///
  /// While it is open, a change of the terminal's size draws the whole
  /// model again, or a message while the terminal is smaller than 80x24
  /// (keys typed while the message shows are dropped: nobody sees what they
  /// would answer); what the program writes to standard error is kept and
  /// shown after the terminal is restored (drawn over by the next screen,
  /// it could not be read).
  ///
  /// The terminal is restored on every way out (this console's end, exit,
  /// Ctrl-C, fatal signal): its modes, colours, scroll region and cursor;
  /// the cursor goes to column 1 of the row below the last row holding
  /// text (a line feed scrolls when that is below the terminal), so that
  /// the shell's prompt starts on a line of its own; nothing is cleared;
  /// keys typed ahead and not read are dropped.
  bool open_terminal(SmallTerminal small = SmallTerminal::refuse);

  /// In-memory backend for tests: `keys` are the bytes the keyboard
  /// delivers (two bytes 0, scan for a key without a character code).
  /// Resets the model to a blank screen, colour 7, wrap on, cursor at
  /// (1, 1), and the console to not interrupted. When the keys run out a
  /// read interrupts the console as Ctrl-C does, so a test never hangs.
  void open_memory(std::string keys);

  /// Adds keys to the memory backend's queue.
  void push_keys(std::string_view keys);

  // ---- Ctrl-C ----------------------------------------------------------------
  //
  // Ctrl-C (code 3) read by getch, getche or gets interrupts the console,
  // as DOS's Ctrl-Break ended the program: "^C" and a new line are shown at
  // the cursor, and from then on the console draws nothing more, getch and
  // getche return kInterrupted at once and gets returns null. The program
  // passes that up and its main ends with kInterruptStatus; the terminal is
  // restored on the way out, as always. The same happens when the keys run
  // out: the memory backend's queue is empty, the terminal's input has
  // ended (end of file, hang-up), or no backend is open. A signal that
  // ends the program (SIGTERM, SIGHUP, SIGQUIT), held back by the caller
  // around a key read (platform/held_signals.h), interrupts the console as
  // well, without "^C"; it acts when the caller lets it through.
  //
  // On the terminal Ctrl-C is seen at any moment, also while the program is
  // busy (copying, unpacking) and reads no key: the next console operation
  // interrupts the console before it draws anything, and interrupted()
  // tells it.

  /// Whether the console is interrupted (above); looks at a Ctrl-C that
  /// came meanwhile.
  bool interrupted();

  /// Runs another program on this terminal: `start` starts it and waits
  /// for its end (as dos::spawnl does) and returns its result. The terminal
  /// is given back first, as at the end (the other program finds and
  /// restores it as the shell has it; the cursor stands below the last
  /// text), and taken again after. The other program is told what the
  /// screen shows (the model's cells, in SV_CONSOLE_SCREEN in its
  /// environment), so that it can draw it again after a resize. What it
  /// drew stays on the screen but is not in the model: until the next clear
  /// the end leaves the cursor where the other program put it. A result
  /// that says a signal ended it (128 and above) makes sure the cursor
  /// stands at the start of a line: killed, it could not restore the
  /// terminal. A result of kInterruptStatus (the other program ended by
  /// Ctrl-C) interrupts this console too, without a second "^C". Returns
  /// the result.
  int run_program(const std::function<int()>& start);

  /// Drops the keys typed ahead and not yet read, for the first question
  /// after a long step: keys typed meanwhile would answer it unseen.
  void drop_typed_ahead();

  /// For a step that draws nothing for a long time (copies, unpacking):
  /// while it lives, the terminal still follows size changes (the size
  /// message when it is too small, the whole screen again when it has
  /// grown), from a thread of its own that blocks every signal; at its end
  /// the keys typed meanwhile are dropped (drop_typed_ahead). The console
  /// may be used as usual meanwhile, from the thread that made the
  /// LongStep. With another backend than the terminal it does nothing.
  class LongStep {
   public:
    explicit LongStep(Console& console);
    ~LongStep();
    LongStep(const LongStep&) = delete;
    LongStep& operator=(const LongStep&) = delete;

   private:
    struct Watcher;
    Console& console_;
    std::unique_ptr<Watcher> watcher_;
  };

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
  /// their CP437 byte, those code page 437 lacks as 0, kScanNotInCodePage.
  /// kInterrupted once the console is interrupted.
  int getch();
  /// One key, echoed at the cursor as teletype output (a key without a
  /// character code echoes nothing).
  int getche();
  /// A line edited with echo, Backspace and Enter; at most size - 1
  /// characters are taken. The line ends with a zero, without the Enter.
  /// Enter (13, or a line feed) echoes as a new line; every other key the
  /// line does not take is refused with a bell: characters beyond the
  /// buffer's room, keys without a character code (characters code page
  /// 437 lacks among them) and other control keys. Returns buffer, or
  /// nullptr (taking no keys) when buffer is null or size is below 1, and
  /// when the console is interrupted (the line typed so far is in buffer).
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
  /// How many times the line editor has rung the bell.
  int bells() const;

 private:
  struct State;
  enum class Filled { kKeys, kEnded, kEnding };
  bool on_terminal() const;
  void follow_size();
  void sync();
  void interrupt(bool show);
  bool stopped();
  Filled fill_from_terminal();
  int read_code();
  void echo(std::string_view text);
  void bell();
  // For LongStep's thread: whether this console draws on the terminal, and
  // the terminal brought up to the model unless an operation is under way.
  bool holds_terminal();
  void catch_up_when_idle();

  std::unique_ptr<State> state_;
};

}  // namespace con
