// install: the program the user starts from the diskette. Puts the screen
// into colour text mode, shows the title, waits for one key and starts the
// installer "svgen" from the current directory (SVGEN.COM before
// SVGEN.EXE), waiting for it. Its exit code is the installer's, or 255
// when the installer cannot be started.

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
  if (!dos::init()) return kCannotStart;  // the layer has said why
  if (!con::open_terminal()) {
    // The console layer has said why on standard error.
    return kCannotStart;
  }
  con::set_video_mode_3();
  con::put_stdout(kTitle);
  con::getche();

  // No arguments at all: the installer gets an empty command line.
  int status = dos::spawnl(dos::P_WAIT, kInstaller, nullptr);
  if (status < 0) return kCannotStart;
  return status & 0xFF;
}
