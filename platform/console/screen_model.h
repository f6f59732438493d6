// The 25x80 text screen model: the cells, the text position, the text
// colour and the wrap flag. Every console operation changes this model; the
// terminal backend then shows the difference (terminal.h).
//
// Invariants:
//  1. 1 <= row <= 25 and 1 <= column <= 80 at all times.
//  2. past_end is set only after a character went into column 80 with
//     wrapping off; it drops characters until a line feed, a carriage
//     return or a new text position.
//  3. colour is 0-31; a cell's attribute is attribute_of(colour).
//  4. scrolled counts the rows the screen moved up since the terminal last
//     caught up, cleared says it was cleared since; the renderer resets both.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console/console.h"

namespace con {

/// The cell attribute for text colour `colour` on the black background:
/// the low four bits as the foreground, bit 4 as the blink bit (bit 7).
constexpr uint8_t attribute_of(int colour) {
  return uint8_t((colour & 0x0F) | ((colour & 0x10) ? 0x80 : 0));
}

struct ScreenModel {
  Cell cells[kRows][kColumns];
  int row = 1, column = 1;
  bool past_end = false;
  int colour = 7;
  bool wrap = true;
  int scrolled = 0;
  bool cleared = false;
  uint8_t cleared_attribute = 0x07;

  ScreenModel() { reset(); }

  /// Blank screen in colour 7, cursor home, wrapping on.
  void reset();
  /// Fills every cell with a blank in the current colour; cursor home.
  void clear();
  /// Moves the text position, taking values outside the screen as its edge.
  void set_position(int new_row, int new_column);
  /// `_outtext`: line feed and carriage return move, every other byte is a
  /// glyph; wrapping or cutting at column 80 as the wrap flag says.
  void write_text(std::string_view text);
  /// The lowest row holding anything but blanks, 0 on a blank screen.
  int last_text_row() const;
  /// Teletype output (standard output, echo): always wraps; also handles
  /// backspace (one column left, stopping at column 1), tab (to the next
  /// multiple of 8) and bell (nothing on the screen).
  void write_teletype(std::string_view text);

 private:
  void put_glyph(uint8_t ch, bool wraps);
  void line_feed();
};

}  // namespace con
