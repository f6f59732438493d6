/*
 * Turns output bytes into cells and a text position in memory. Both writers pass glyphs to
 * put_glyph, which calls line_feed to wrap, and line_feed scrolls at the bottom. Nothing is drawn
 * here: cleared and scrolled tell the renderer what to replay before it compares cells.
 */
#include "platform/console/screen_model.h"

#include <algorithm>
#include <cstring>

namespace con {

void ScreenModel::reset() {
  // Set before clear(), which takes the blank's attribute from it.
  colour = 7;
  wrap = true;
  clear();
}

void ScreenModel::clear() {
  const Cell blank{0x20, attribute_of(colour)};
  for (auto& r : cells) std::fill(std::begin(r), std::end(r), blank);
  row = column = 1;
  past_end = false;
  cleared = true;
  cleared_attribute = blank.attr;
  // Rows scrolled before the clear are gone, so only later line feeds count.
  scrolled = 0;
}

// Byte 0 counts as blank because it shows as one; attributes are ignored.
int ScreenModel::last_text_row() const {
  for (int r = kRows; r >= 1; --r)
    for (const Cell& cell : cells[r - 1])
      if (cell.ch != 0x20 && cell.ch != 0) return r;
  return 0;
}

void ScreenModel::set_position(int new_row, int new_column) {
  row = std::clamp(new_row, 1, kRows);
  column = std::clamp(new_column, 1, kColumns);
  past_end = false;
}

// Moves to column 1 of the next row, scrolling rows 1-25 up by one below
// the last row; the new bottom row is blank in the current colour.
void ScreenModel::line_feed() {
  column = 1;
  past_end = false;
  if (row < kRows) {
    ++row;
    return;
  }
  std::memmove(cells[0], cells[1], sizeof(Cell) * kColumns * (kRows - 1));
  const Cell blank{0x20, attribute_of(colour)};
  std::fill(std::begin(cells[kRows - 1]), std::end(cells[kRows - 1]), blank);
  ++scrolled;
}

void ScreenModel::put_glyph(uint8_t ch, bool wraps) {
  if (past_end) {
    if (!wraps) return;  // wrapping off: cut at column 80
    line_feed();         // teletype output after a cut line goes on below
  }
  cells[row - 1][column - 1] = Cell{ch, attribute_of(colour)};
  if (column < kColumns) {
    ++column;
  } else if (wraps) {
    // The 80th glyph itself wraps, so filling row 25 scrolls at once.
    line_feed();
  } else {
    past_end = true;
  }
}

void ScreenModel::write_text(std::string_view text) {
  for (char c : text) {
    uint8_t b = uint8_t(c);
    if (b == '\n') {
      line_feed();
    } else if (b == '\r') {
      column = 1;
      past_end = false;
    } else {
      put_glyph(b, wrap);
    }
  }
}

void ScreenModel::write_teletype(std::string_view text) {
  for (char c : text) {
    uint8_t b = uint8_t(c);
    switch (b) {
      case '\n': line_feed(); break;
      case '\r': column = 1; past_end = false; break;
      case '\b': if (column > 1) --column; past_end = false; break;
      case '\a': break;
      case '\t':
        // Writes at least one blank over the cells passed: column 1 goes to 9, and 73 wraps to
        // column 1 below, where 0 % 8 ends the loop.
        do put_glyph(0x20, true); while ((column - 1) % 8 != 0);
        break;
      default: put_glyph(b, true); break;
    }
  }
}

}  // namespace con
