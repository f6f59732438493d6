// Program start: spawnl with P_WAIT. The program is looked for as DOS
// looks for it (a name without extension as NAME.COM, then NAME.EXE, in
// the given folder or the current directory, never along a search path)
// and run as a host program with an empty command line, in the host folder
// of the current directory, with the drive map in its environment.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"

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
  return host().spawn(program.host, argv, child_environment(), cwd);
}

}  // namespace dos
