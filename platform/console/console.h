// The 25x80 colour text console the installer and the launcher draw on.
//
// A model of the screen (a CP437 byte and an attribute per cell, the text
// position, the text colour 0-31, the wrap flag) is the truth; with the
// terminal backend every change is also written to the terminal with ANSI
// sequences, CP437 shown as UTF-8. With the memory backend (tests) keys come
// from a string and the model is read back cell by cell.
//
// Names are the console library's, in namespace con. Rows and columns count
// from 1. This header is the contract the programs rely on; the layer may
// add more below, but keeps these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace con {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// ---- Backends --------------------------------------------------------------

/// Puts the real terminal in raw mode and mirrors the model to it. Returns
/// false, with a message on standard error, when standard input or output is
/// not a terminal or the terminal stays smaller than 80x25. The terminal is
/// restored on every way out (normal end, exit, Ctrl-C, fatal signal).
/// The model starts as a blank screen, colour 7, cursor at (1, 1); nothing
/// on the terminal is cleared.
bool open_terminal();

/// In-memory backend for tests: `keys` are the bytes the keyboard delivers
/// (two bytes 0, scan for a key without a character code). Resets the model
/// to a blank screen, colour 7, wrap on, cursor at (1, 1). When the keys run
/// out a read ends the program as Ctrl-C does, so a test never hangs.
void open_memory(std::string keys);

/// Adds keys to the memory backend's queue.
void push_keys(std::string_view keys);

// ---- Console library -------------------------------------------------------

void _settextposition(int16_t row, int16_t column);
void _outtext(const char* text);
int16_t _settextcolor(int16_t colour);
int16_t _gettextcolor();
constexpr int16_t _GCLEARSCREEN = 0;
void _clearscreen(int16_t area);
constexpr int16_t _GWRAPOFF = 0, _GWRAPON = 1;
int16_t _wrapon(int16_t on);

struct rccoord { int16_t row; int16_t col; };
rccoord _gettextposition();

/// Video mode 3: clears the terminal and the model, cursor home, colour 7.
void set_video_mode_3();

// ---- Keyboard --------------------------------------------------------------

/// One key, no echo (0 then the scan code for keys without a character).
int getch();
/// One key, echoed at the cursor as teletype output.
int getche();
/// A line edited with echo, Backspace and Enter; at most size - 1
/// characters are taken. The line ends with a zero, without the Enter.
char* gets(char* buffer, int size);

// ---- Standard output -------------------------------------------------------

/// Teletype output at the cursor in the current colour: wraps at column 80,
/// scrolls at row 25, "\n" starts the next line at column 1. What the
/// programs print on standard output goes through here.
void put_stdout(std::string_view text);
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Model read-back (tests) ----------------------------------------------

struct Cell {
  uint8_t ch;    // CP437 byte
  uint8_t attr;  // low 4 bits foreground, bit 7 blink, bits 4-6 background
};
Cell cell(int row, int column);
/// Row `row` as 80 CP437 bytes.
std::string row_text(int row);

}  // namespace con
