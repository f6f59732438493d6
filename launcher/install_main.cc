// install: the program the user starts from the diskette. Puts the screen
// into colour text mode, shows the title, waits for one key and starts the
// installer "svgen" from the current directory (SVGEN.COM before
// SVGEN.EXE), waiting for it. Its exit code is the installer's, or 255
// when the installer cannot be started; then the screen says why, below
// the title. A signal that ends the launcher while the installer runs is
// passed on to the installer (dos::spawnl).

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/cp437.h"
#include "platform/dos/dos.h"

namespace {

// The installer's name: no path, no extension.
const char* const kInstaller = "svgen";

// Three line feeds, 22 blanks, the title; the cursor stays behind it.
const char* const kTitle =
    "\n\n\n                      WELCOME TO SOLVANE STUDIO INSTALLATION";

constexpr int kCannotStart = 255;

// A host path as the screen shows it (code page 437), quoted for the shell
// when it holds more than letters, digits and / . _ -.
std::string shown_path(const std::string& path) {
  std::string text = cp437::from_utf8(path).value_or(path);
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                             "0123456789/._-") == std::string::npos)
    return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Below the title: why the installer did not start (`error`, the errno of
// the start), and how to start the installation instead. The installer is
// looked for in the current folder only, as on DOS; this launcher's own
// folder is where it should be.
void say_why(con::Console& console, int error) {
  char here[PATH_MAX];
  const std::string cwd = getcwd(here, sizeof here) ? here : "";
  const std::string folder = cwd.empty() ? "the current folder" : shown_path(cwd);
  if (error == ENOENT) {
    console.put_stdout("\n\nSVGEN was not found in the current folder, " + folder + ".\n");
  } else {
    console.put_stdout("\n\nSVGEN could not be started from " + folder + ": " +
                       std::strerror(error) + ".\n");
  }
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    console.put_stdout("Start INSTALL from the diskette's folder to install Solvane Studio.\n");
    return;
  }
  self[n] = '\0';
  const std::string program(self);
  const std::size_t slash = program.rfind('/');
  const std::string disk = slash == 0 ? "/" : program.substr(0, slash);
  if (disk == cwd) {  // started where it should be: the diskette lacks it
    console.put_stdout("Check the diskette: it needs SVGEN.EXE beside INSTALL.\n");
    return;
  }
  console.put_stdout("To install Solvane Studio, start INSTALL from the diskette's folder:\n    cd " +
                     shown_path(disk) + " && ./" + shown_path(program.substr(slash + 1)) + "\n");
}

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
  if (console.getche() == con::kInterrupted) return con::kInterruptStatus;

  // No arguments at all: the installer gets an empty command line, and the
  // terminal as the shell has it (it restores that state when it ends).
  int error = 0;
  const int status = console.run_program([&error] {
    const int result = dos::spawnl(dos::P_WAIT, kInstaller, nullptr);
    error = errno;
    return result;
  });
  if (status < 0) {
    say_why(console, error);
    return kCannotStart;
  }
  return status & 0xFF;
}
