// Hand-over from the installation dialog to the installation run.
#pragma once

#include <cstdint>

#include "platform/console/console.h"

/// What the dialog leaves for the run; the target drive is the current
/// drive and the target directory the current directory when it is called.
struct InstallHandOver {
  int install_choice;    // 1 = the package, 2 = the package and the demo
  int16_t screen_row;    // the row below the final question
  int16_t saved_colour;  // the text colour found at the start
};

/// The installation run on `console`: copies, unpacks, starts the display
/// set-up and shows the closing notes. Returns the installer's exit code: 0
/// when every step worked; 2, 3 or 4 after a failed step, which the screen
/// names; 5 when the display set-up recorded nothing, which the notes say;
/// con::kInterruptStatus when the console was interrupted (Ctrl-C).
int run_install(con::Console& console, const InstallHandOver& state);
