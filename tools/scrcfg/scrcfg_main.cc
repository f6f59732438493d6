// scrcfg: the display set-up of the package. Asks which display driver to
// load and how, records the answer in SCRCFG.CFG in the current directory
// (the installation directory when the installer starts it) and ends.
//
// It draws on rows 8 to 24 and leaves rows 1 to 7 as they are: started by
// the installer, the success boxes stay in view above its menu (the
// installer hands its screen on, so they come back after a resize too).
// A terminal too small for it is waited for, with the size message, rather
// than refused: the installer starts it in whatever window there is.
//
// Exit code: 0 when the choice was recorded; 1 when SCRCFG.CFG could not
// be written (said on the screen, which waits for a key so that it is
// read); 130 after Ctrl-C; 255 without a usable terminal.

#include <cstdio>
#include <string>

#include "installer/screen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

struct Driver {
  const char* key;    // what SCRCFG.CFG records
  const char* label;  // box line, 51 characters
};

constexpr Driver kDrivers[] = {
    {"VGA640", "  Enter '1'  for a standard VGA card (640x480).    "},
    {"SVGA800", "        '2'  for a Super VGA card (800x600).       "},
    {"SVGA1024", "        '3'  for a Super VGA card (1024x768).      "},
    {"KEEP", "        '4'  to keep the present display set-up.   "},
};

void put_at(con::Console& console, int16_t row, int16_t column, const std::string& text) {
  console._settextposition(row, column);
  console._outtext(text.c_str());
}

void draw_menu(con::Console& console) {
  // Row 25 is left alone: on a terminal of 24 rows it is not shown.
  for (int16_t row = 8; row < con::kRows; ++row) put_at(console, row, 1, std::string(80, ' '));
  console._settextcolor(kBrown);
  draw_box(console, 9, 12,
           {"  SOLVANE STUDIO display set-up                    ",
            "                                                   ", kDrivers[0].label,
            kDrivers[1].label, kDrivers[2].label, kDrivers[3].label});
}

// Waits, without echo, for one of the digits '1' to `last`; shows it at
// the cursor. kKeyInterrupted once the console is interrupted.
int ask_digit(con::Console& console, char last) {
  for (;;) {
    const int key = read_key(console);  // a key without a character is read whole
    if (key == kKeyInterrupted) return key;
    if (key >= '1' && key <= last) {
      const char shown[2] = {static_cast<char>(key), '\0'};
      console._outtext(shown);
      return key - '0';
    }
  }
}

}  // namespace

int main() {
  // The terminal first: what the DOS layer warns of on standard error is
  // then shown after the end.
  con::Console console;
  if (!console.open_terminal(con::SmallTerminal::wait)) {
    // The console layer has said why on standard error.
    return 255;
  }
  if (!dos::init()) return 255;
  const int16_t colour = console._gettextcolor();
  console._wrapon(con::_GWRAPOFF);  // a full row 25 must not scroll the screen
  draw_menu(console);
  console._settextcolor(kBrown);
  put_at(console, 18, 7, "Specify your display card ->");
  console._settextposition(18, 36);
  const int card = ask_digit(console, '4');
  if (card == kKeyInterrupted) return con::kInterruptStatus;
  const Driver& driver = kDrivers[card - 1];

  const char* load = "NONE";
  if (std::string(driver.key) != "KEEP") {
    put_at(console, 20, 7, "Enter '1' to load the driver to CONFIG.SYS only,");
    put_at(console, 21, 7, "  or  '2' to load it now and to CONFIG.SYS      ->");
    console._settextposition(21, 58);
    const int how = ask_digit(console, '2');
    if (how == kKeyInterrupted) return con::kInterruptStatus;
    load = how == 1 ? "CONFIG" : "NOW";
  }

  // The settings take the file's name whole or not at all (dos::fopen);
  // a signal that comes meanwhile acts once they are in place.
  const std::string record = std::string("DRIVER=") + driver.key + "\r\nLOAD=" + load + "\r\n";
  bool written;
  {
    HeldSignals held(kEndingSignals);
    FILE* file = dos::fopen("SCRCFG.CFG", "wb");
    written = file && std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (file && dos::fclose(file) != 0) written = false;
  }
  if (!written) {
    // Whatever follows (the installer's closing notes) clears the screen:
    // the failure waits for a key so that it is read first.
    console._settextcolor(kRed);
    put_at(console, 23, 7, "Unable to write SCRCFG.CFG : the display set-up is not recorded !");
    put_at(console, 24, 7, "Press any key.");
    if (read_key(console) == kKeyInterrupted) return con::kInterruptStatus;
  } else {
    console._settextcolor(kGreen);
    put_at(console, 23, 7, "Display set-up recorded in SCRCFG.CFG.");
  }
  console._settextcolor(colour);
  return written ? 0 : 1;
}
