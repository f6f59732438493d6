// Program start: spawnl with P_WAIT. The program is looked for as DOS
// looks for it (a name without extension as NAME.COM, then NAME.EXE, in
// the given folder or the current directory, never along a search path)
// and run as a host program with an empty command line, in the host folder
// of the current directory, with the drive map in its environment.
//
// While it runs, a signal that would end this program (SIGTERM, SIGHUP: a
// closing terminal, a time limit) is passed on to it; this program waits
// for its end and then takes the signal itself, so that neither is left
// running on the terminal without the other.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"
#include "platform/ending_signals.h"

namespace dos {

using namespace detail;

namespace {

// The program file `path` names; false (errno set) when there is none.
bool find_program(const std::string& path, Resolved* found) {
  std::vector<std::string> tries;
  const std::string name = last_name(path);
  if (name.find('.') != std::string::npos && name != "." && name != "..") {
    tries.push_back(path);
  } else {
    tries.push_back(path + ".COM");
    tries.push_back(path + ".EXE");
  }
  for (const auto& attempt : tries)
    if (resolve(attempt, found) == Lookup::kOk && found->exists && !found->is_dir) return true;
  errno = ENOENT;
  return false;
}

volatile sig_atomic_t g_pending = 0;  // a signal passed on, to take after

void pass_on(int sig) {
  int saved_errno = errno;
  pid_t child = spawned_child();
  if (child > 0) kill(child, sig);
  g_pending = sig;
  errno = saved_errno;
}

// Runs `run` with the ending signals that the keyboard does not send to
// the started program itself passed on to it, then takes the one that
// came.
template <class Run>
int passing_signals_on(Run run) {
  struct sigaction action {}, old[std::size(kEndingSignals)];
  action.sa_handler = pass_on;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (from_the_keyboard(kEndingSignals[i])) continue;
    sigaction(kEndingSignals[i], nullptr, &old[i]);
    if (old[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &action, nullptr);
  }
  const int status = run();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (!from_the_keyboard(kEndingSignals[i])) sigaction(kEndingSignals[i], &old[i], nullptr);
  if (const int sig = g_pending) {
    g_pending = 0;
    raise(sig);
  }
  return status;
}

}  // namespace

int spawnl(int mode, const char* path, const char* arg0, ...) {
  if (mode != P_WAIT || !path) {
    errno = EINVAL;
    return -1;
  }
  drives();
  Resolved program;
  if (!find_program(path, &program)) return -1;
  if (host().access(program.host, X_OK) != 0) {
    errno = EACCES;
    return -1;
  }
  // Only the program's name goes on: the command line stays empty, as the
  // callers start their programs. The rest of the list is not read.
  std::vector<std::string> argv{arg0 ? std::string(arg0) : upper(program.name)};
  std::string cwd = host_folder(drives().drives[drives().current],
                                drives().drives[drives().current].cwd);
  std::fflush(nullptr);  // what this program wrote comes before the child's output
  const std::vector<std::string> env = child_environment();
  return passing_signals_on([&] { return host().spawn(program.host, argv, env, cwd); });
}

}  // namespace dos
