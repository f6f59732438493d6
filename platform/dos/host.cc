// The real host: thin forwarding to POSIX.
#include "platform/dos/host.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace dos {

int Host::open(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags, mode);
}
int Host::close(int fd) { return ::close(fd); }
ssize_t Host::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t Host::write(int fd, const void* buffer, size_t size) {
  return ::write(fd, buffer, size);
}
off_t Host::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Host::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int Host::fsync(int fd) { return ::fsync(fd); }
int Host::futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int Host::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Host::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
FILE* Host::fopen(const std::string& path, const char* mode) {
  return ::fopen(path.c_str(), mode);
}
int Host::stat(const std::string& path, struct stat* info) {
  return ::stat(path.c_str(), info);
}
int Host::lstat(const std::string& path, struct stat* info) {
  return ::lstat(path.c_str(), info);
}
int Host::mkdir(const std::string& path) { return ::mkdir(path.c_str(), 0777); }
int Host::rmdir(const std::string& path) { return ::rmdir(path.c_str()); }
int Host::unlink(const std::string& path) { return ::unlink(path.c_str()); }
int Host::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int Host::chdir(const std::string& path) { return ::chdir(path.c_str()); }
int Host::access(const std::string& path, int how) { return ::access(path.c_str(), how); }
int Host::statvfs(const std::string& path, struct statvfs* info) {
  return ::statvfs(path.c_str(), info);
}

std::string Host::realpath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? resolved : std::string();
}
std::string Host::getcwd() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : std::string();
}

bool Host::list(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  names->clear();
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    names->push_back(entry->d_name);
  }
  ::closedir(dir);
  return true;
}

namespace {
volatile sig_atomic_t waited_child = 0;
}  // namespace

pid_t spawned_child() { return pid_t(waited_child); }

int Host::spawn(const std::string& path, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const std::string& cwd) {
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child starts with no signal blocked and the keyboard signals at
  // their defaults, whatever this program did with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kEndingSignals)
    if (from_the_keyboard(sig)) sigaddset(&defaults, sig);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // While the child runs, the keys that end a program are the child's to
  // act on, as with DOS (and the C library's system()): the terminal sends
  // their signals to it too, and this program waits for its end.
  struct sigaction ignore {}, before[std::size(kEndingSignals)];
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (from_the_keyboard(kEndingSignals[i])) sigaction(kEndingSignals[i], &ignore, &before[i]);

  pid_t child = 0;
  int rc;
  {
    // An ending signal that comes while the child starts waits until the
    // child is recorded in waited_child, and so reaches it (a handler
    // passes it on); the child itself starts with no signal blocked.
    HeldSignals held(kEndingSignals);
    // posix_spawn (not posix_spawnp): no search of PATH and no shell
    // fallback for a file that is not a program; glibc reports a failed
    // exec here.
    rc = posix_spawn(&child, path.c_str(), &actions, &attributes, args.data(), vars.data());
    if (rc == 0) waited_child = child;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  bool waited = rc == 0;
  // The end is waited for without reaping (WNOWAIT), and the record cleared
  // before the reap: until then the pid stays the ended child's, so a
  // signal passed on meanwhile cannot reach another process given it.
  siginfo_t ended {};
  while (waited && waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) waited = false;
  }
  int wait_error = errno;
  waited_child = 0;
  if (waited && waitpid(child, &status, 0) < 0) {
    wait_error = errno;
    waited = false;
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (from_the_keyboard(kEndingSignals[i])) sigaction(kEndingSignals[i], &before[i], nullptr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (!waited) {
    errno = wait_error;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {
Host real_host;
Host* current_host = &real_host;
}  // namespace

Host& host() { return *current_host; }
void set_host(Host* replacement) { current_host = replacement ? replacement : &real_host; }

}  // namespace dos
