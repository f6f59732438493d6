// svgen: the interactive installer. Takes no arguments; runs the dialog and
// then the installation run in the current terminal. The program ends
// here only: 0 when the user quit, the run's code after the go-ahead, 130
// after Ctrl-C.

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
  switch (installation_dialog(console, state)) {
    case DialogEnd::go_ahead: return run_install(console, hand_over(state));
    case DialogEnd::quit: return 0;
    case DialogEnd::interrupted: break;
  }
  return con::kInterruptStatus;
}
