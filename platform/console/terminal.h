// The terminal backend: raw keyboard input and the screen model shown with
// ANSI/VT100 sequences.
//
// Rows 1-25 and columns 1-80 of the terminal show the model. Colours 0-15
// are the 16 ANSI colours (8-15 as the bright ones, 90-97), on black; 16-31
// blink. The scroll region is rows 1-25, so a scroll leaves any rows below
// alone. No alternate screen: what the program leaves stays after it ends.
//
// Output is gathered and written once per console operation, as the
// difference between the model and what the terminal shows.
#pragma once

#include <string>

#include "platform/console/screen_model.h"

namespace con {

/// What the terminal shows, and the difference to the model as a string of
/// sequences. Kept apart from the file descriptors so that it can be tested.
class TerminalView {
 public:
  /// The terminal is taken to show `model` as it is now (nothing is drawn
  /// until the model changes), its cursor and colours unknown.
  void assume(const ScreenModel& model);
  /// Appends to `out` what brings the terminal to `model`; resets the
  /// model's scrolled and cleared marks.
  void render(ScreenModel& model, std::string& out);

 private:
  void move_to(int row, int column, std::string& out);
  void set_attribute(uint8_t attr, std::string& out);

  Cell shown_[kRows][kColumns]{};
  bool row_known_[kRows]{};  // false: the row is repainted whole
  int cursor_row_ = 0, cursor_column_ = 0;  // 0: not known
  int attribute_ = -1;                      // -1: not known
  int visible_row_ = 0, visible_column_ = 0;
};

/// Raw mode, the resize request and the refusal of a small terminal, the
/// restore paths (exit, fatal signals). At most one is open per process.
namespace terminal {

/// Opens the controlling terminal on standard input and output. Returns
/// false, with a message on standard error, when it cannot be used.
bool open();
bool is_open();
/// Writes `bytes` to the terminal (all of them, retrying short writes).
void write_out(const std::string& bytes);
/// Waits for input and returns what arrived (at least one byte), waiting
/// at most `timeout_ms` (-1: no limit). An empty result with `ended` true
/// means the input is gone (end of file, hang-up, read error).
std::string read_in(int timeout_ms, bool& ended);

}  // namespace terminal
}  // namespace con
