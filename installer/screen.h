// The installer's screen routines, drawn through the console library on
// the console they are given, and the vocabulary of its screens: the
// colours and the box frame that the dialog, the run and the display
// set-up share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/console/console.h"

/// Text colours of the installer's screens (the PC's numbers; 16 and up
/// blink).
constexpr int16_t kGreen = 2;          // title, answers, notes
constexpr int16_t kCyan = 3;           // success boxes, the final question
constexpr int16_t kRed = 4;            // warnings, the abort and failure boxes
constexpr int16_t kBrown = 6;          // menus and questions
constexpr int16_t kBlinkingCyan = 19;  // the loading lines

/// What read_key and ask_yes_no return once the console is interrupted
/// (Ctrl-C, the keys' end, a held ending signal): the caller passes it up.
constexpr int kKeyInterrupted = con::kInterrupted;

/// Moves the text position to (row, column) and writes `text` there in the
/// current colour; the colour is not changed.
void put_text_at(con::Console& console, int16_t row, int16_t column, const char* text);

/// A box of single-line frame characters (CP437 0xDA 0xC4 0xBF, 0xB3,
/// 0xC0 0xC4 0xD9) from (row, column) in the current colour: a top rule,
/// each of `lines` between two bars, a bottom rule; as wide as the lines,
/// which all have the same length. Draws 2 + lines.size() rows.
void draw_box(con::Console& console, int16_t row, int16_t column,
              std::initializer_list<std::string_view> lines);

/// One key press, without echo. A key without a character code (DOS gives
/// 0, then its scan code) is read whole and returned as 256 + the scan
/// code, so that its second byte is never taken for a character.
/// kKeyInterrupted once the console is interrupted.
int read_key(con::Console& console);

/// Waits, without echo, for y, Y, n or N; every other key is ignored. The
/// key is stored in `answer` and returned; kKeyInterrupted (answer
/// unchanged) once the console is interrupted.
int16_t ask_yes_no(con::Console& console, char& answer);

/// Writes 71 blanks at the text position in the current colour (callers set
/// the position to column 7 of the row to wipe).
void blank_line(con::Console& console);

/// The closing box of a cancelled installation: clears the screen in
/// `colour`, draws the red box at rows 1-5 from column 7 and makes A: the
/// current drive. The caller then ends the installer with exit code 0.
void abort_install(con::Console& console, int16_t colour);
