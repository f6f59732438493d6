// install: the program the user starts from the diskette. Puts the screen
// into colour text mode, shows the title, waits for one key and starts the
// installer "svgen" from the current directory (SVGEN.COM before
// SVGEN.EXE), waiting for it. Its exit code is the installer's, or 255
// when the installer cannot be started. A signal that ends the launcher
// while the installer runs is passed on to the installer (dos::spawnl).

#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace {

// The installer's name: no path, no extension.
const char* const kInstaller = "svgen";

// Three line feeds, 22 blanks, the title; the cursor stays behind it.
const char* const kTitle =
    "\n\n\n                      WELCOME TO SOLVANE STUDIO INSTALLATION";

constexpr int kCannotStart = 255;

}  // namespace

int main() {
  // The terminal first: what the DOS layer warns of on standard error is
  // then shown after the end, not drawn over by the title.
  con::Console console;
  if (!console.open_terminal()) {
    // The console layer has said why on standard error.
    return kCannotStart;
  }
  if (!dos::init()) return kCannotStart;  // the layer has said why
  console.set_video_mode_3();
  console.put_stdout(kTitle);
  console.getche();

  // No arguments at all: the installer gets an empty command line, and the
  // terminal as the shell has it (it restores that state when it ends).
  int status = console.run_program([] { return dos::spawnl(dos::P_WAIT, kInstaller, nullptr); });
  if (status < 0) return kCannotStart;
  return status & 0xFF;
}
