// The installer's screen routines, drawn through the console library on
// the console they are given.
#pragma once

#include <cstdint>

#include "platform/console/console.h"

/// Moves the text position to (row, column) and writes `text` there in the
/// current colour; the colour is not changed.
void put_text_at(con::Console& console, int16_t row, int16_t column, const char* text);

/// One key press, without echo. A key without a character code (DOS gives
/// 0, then its scan code) is read whole and returned as 256 + the scan
/// code, so that its second byte is never taken for a character.
int read_key(con::Console& console);

/// Waits, without echo, for y, Y, n or N; every other key is ignored. The
/// key is stored in `answer` and returned.
int16_t ask_yes_no(con::Console& console, char& answer);

/// Writes 71 blanks at the text position in the current colour (callers set
/// the position to column 7 of the row to wipe).
void blank_line(con::Console& console);

/// The closing box of a cancelled installation: clears the screen in
/// `colour`, draws the red box at rows 1-5 from column 7, makes A: the
/// current drive and ends the installer with exit code 0.
[[noreturn]] void abort_install(con::Console& console, int16_t colour);
