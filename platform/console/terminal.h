// The terminal backend: raw keyboard input and the screen model shown with
// ANSI/VT100 sequences.
//
// Rows 1-25 (1-24 on a terminal of 24 rows) and columns 1-80 of the
// terminal show the model. Colours 0-15 are the 16 ANSI colours (8-15 as
// the bright ones, 90-97), on black; 16-31 blink. The scroll region is the
// model's rows shown, so a scroll leaves any rows below alone. No alternate
// screen: what the program leaves stays after it ends.
//
// Output is gathered and written once per console operation, as the
// difference between the model and what the terminal shows.
#pragma once

#include <string>

#include "platform/console/screen_model.h"

namespace con {

/// What the terminal shows, and the difference to the model as a string of
/// sequences. Kept apart from the file descriptors so that it can be tested.
/// The terminal may have one row less than the model: its 25th row is then
/// not shown (no screen of the programs writes it).
class TerminalView {
 public:
  /// The terminal, `rows` rows high (24 or 25 shown), is taken to show
  /// `model` as it is now (nothing is drawn until the model changes), its
  /// colours unknown, its cursor unknown (the next render moves it where
  /// the model has it) or, with `cursor_stays`, to be left where it is
  /// until something is drawn (another program's screen, whose cursor is
  /// that program's).
  void assume(const ScreenModel& model, int rows, bool cursor_stays = false);
  /// The terminal shows something else now (it was resized, or held a
  /// message): the next render clears it and draws the model whole on
  /// `rows` rows.
  void repaint(int rows);
  /// Appends to `out` what brings the terminal to `model`; resets the
  /// model's scrolled and cleared marks.
  void render(ScreenModel& model, std::string& out);

 private:
  void move_to(int row, int column, std::string& out);
  void set_attribute(uint8_t attr, std::string& out);

  Cell shown_[kRows][kColumns]{};
  bool row_known_[kRows]{};  // false: the row is repainted whole
  int rows_ = kRows;         // the rows of the model that the terminal has
  bool clear_first_ = false;
  int cursor_row_ = 0, cursor_column_ = 0;  // 0: not known
  int attribute_ = -1;                      // -1: not known
  int visible_row_ = 0, visible_column_ = 0;
};

/// Raw mode, the size, the restore paths (exit, fatal signals) and the
/// marks of Ctrl-C and resizing. At most one is open per process.
namespace terminal {

/// The fewest rows a terminal may have: the model's 25th row may go
/// unseen.
constexpr int kMinRows = kRows - 1;

/// Opens the controlling terminal on standard input and output: raw mode,
/// Ctrl-C as the interrupt signal (marked, see take_interrupt), what goes
/// to standard error kept until the terminal is restored. A terminal
/// smaller than 80 columns by 24 rows is asked to grow to 80x25; if it
/// stays smaller it is refused (SmallTerminal::refuse) or taken all the
/// same (SmallTerminal::wait: the caller shows the size message until it
/// grows). Returns false, with a message on standard error, when it
/// cannot be used.
bool open(SmallTerminal small = SmallTerminal::refuse);
bool is_open();
/// Gives the terminal back for good, as at the end (keys typed ahead are
/// dropped). The program may open it again.
void restore();
/// Gives the terminal back as it was found (modes, colours, scroll region,
/// standard error and what was kept of it; the cursor below the last row as
/// at the end; keys typed ahead stay), for a program started from here.
void suspend();
/// Takes the terminal again after suspend. False when it cannot.
bool resume();
/// The name messages on standard error start with.
const char* program_name();
/// Writes `bytes` to the terminal (all of them, retrying short writes).
void write_out(const std::string& bytes);

/// The terminal's rows and columns (0 when it does not say).
bool size(int& rows, int& columns);
/// At least 80 columns and kMinRows rows, or a size the terminal does not
/// say.
bool big_enough(int rows, int columns);
/// The rows of the model shown on a terminal of `rows` rows (0: unknown).
int shown_rows(int rows);
/// Says that a terminal of this size is too small, in lines broken
/// between words to fit its width: `lead` (ending in "the ") and "terminal
/// has 70 columns and 20 rows; it needs...". Ends with a line feed.
std::string size_message(int rows, int columns, const std::string& lead);
/// Records the terminal's rows, for the end below.
void set_rows(int rows);
/// When the terminal is restored at the end (exit, Ctrl-C, a fatal
/// signal), the cursor goes to column 1 of the row below `row`, a line feed
/// scrolling when that is below the terminal; nothing is cleared. 0 leaves
/// the cursor where it is. Keys typed ahead and not read are dropped.
void set_exit_row(int row);

/// Drops the keys typed ahead and not yet read (those in the terminal's
/// input queue).
void drop_typed_ahead();
/// Makes sure the cursor stands in column 1: asks the terminal where it
/// stands (keys typed ahead are dropped, the answer comes among them) and
/// starts a new line when it is not in column 1, or when the terminal does
/// not answer in time. For the end of a program started from here that
/// could not restore the terminal itself (SIGKILL).
void start_line();

/// True once per Ctrl-C (SIGINT) since the last call.
bool take_interrupt();
/// True once per change of the terminal's size since the last call.
bool take_resize();

enum class Input {
  kData,         // one byte more in `bytes`
  kTimeOut,      // nothing came in time
  kEnded,        // the input is gone (end of file, hang-up, read error)
  kInterrupted,  // Ctrl-C came (take_interrupt tells it once more)
  kResized,      // the size changed (take_resize tells it once more)
  kEnding,       // a signal that ends the program came while the caller
                 // holds it back; it stays pending and acts when let through
};
/// Waits at most `timeout_ms` (-1: no limit) for input, appending what
/// arrives to `bytes`. Ctrl-C and a new size end the wait even while the
/// caller holds their signals back, and so does an ending signal that the
/// caller holds back (platform/held_signals.h): a caller that must clear
/// up before the program ends (the dialog, with directories it made) is
/// not left waiting for a key meanwhile.
Input read_in(int timeout_ms, std::string& bytes);

}  // namespace terminal
}  // namespace con
