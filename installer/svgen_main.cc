// svgen: the interactive installer. Takes no arguments; runs the dialog and
// then the installation run in the current terminal.

#include "installer/dialog.h"
#include "installer/run.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

int main() {
  // The terminal first: what the DOS layer warns of on standard error is
  // then shown after the end, not drawn over by the first screen.
  con::Console console;
  if (!console.open_terminal()) {
    // The console layer has said why on standard error.
    return 1;
  }
  if (!dos::init()) return 1;  // the layer has said why on standard error
  // What the command interpreter prints and its "cls" go to the console.
  dos::set_output([&console](std::string_view text) { console.put_stdout(text); });
  dos::set_clear_screen([&console] { console._clearscreen(con::_GCLEARSCREEN); });

  // The dialog's start turns wrapping off and clears the screen itself.
  DialogState state;  // lives for the whole run
  const InstallHandOver hand_over = installation_dialog(console, state);
  return run_install(console, hand_over);
}
