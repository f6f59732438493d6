// The temporary beside its target, and the fatal signals that remove it
// (replace_file.h).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/held_signals.h"

namespace {

constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalCount = sizeof(kFatal) / sizeof(kFatal[0]);

// The record of the armed temporary. A signal handler is given nothing but
// the signal's number, so what it must remove is process-wide; it reads the
// record with async-signal-safe calls only.
//
// Invariants:
// 1. g_armed is 1 exactly while g_temp names a temporary that this process
//    made and has neither renamed nor removed.
// 2. g_armed, g_temp and the actions of the fatal signals change only with
//    those signals held, together with the file they describe (created,
//    renamed or removed in the same held stretch). The handler runs only
//    where they are not held, so it finds the temporary either recorded or
//    not made (or already gone), never in between.
// 3. While g_armed is 1, each fatal signal not ignored before (g_caught)
//    has remove_temp_and_end as its action and g_previous holds the action
//    to put back; one that was ignored is left so.
// (2 holds for the thread that makes the temporary: another thread must
// keep these signals blocked, see held_signals.h.)
volatile sig_atomic_t g_armed = 0;
char g_temp[PATH_MAX];
struct sigaction g_previous[kFatalCount];
bool g_caught[kFatalCount];

extern "C" void remove_temp_and_end(int sig) {
  if (g_armed) unlink(g_temp);
  // The action is back to the default (SA_RESETHAND): the signal, pending
  // until this handler returns, ends the process by its default action.
  // A handler that was there before is not called (replace_file.h).
  raise(sig);
}

// Both with the fatal signals held.
void arm(const std::string& temp) {
  assert(!g_armed && temp.size() < sizeof g_temp);
  std::memcpy(g_temp, temp.c_str(), temp.size() + 1);
  g_armed = 1;
  struct sigaction catcher {};
  catcher.sa_handler = remove_temp_and_end;
  catcher.sa_flags = SA_RESETHAND;
  sigemptyset(&catcher.sa_mask);
  for (int i = 0; i < kFatalCount; ++i) {
    sigaction(kFatal[i], nullptr, &g_previous[i]);
    g_caught[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_caught[i]) sigaction(kFatal[i], &catcher, nullptr);
  }
}

void disarm() {
  assert(g_armed);
  g_armed = 0;
  for (int i = 0; i < kFatalCount; ++i)
    if (g_caught[i]) sigaction(kFatal[i], &g_previous[i], nullptr);
}

// Creates the temporary under the first free name of `stem`, with the
// permissions `mode` (less the umask), and arms it; the fatal signals must
// be held. Returns its descriptor, or -1 with errno set.
int create_armed(const std::string& stem, mode_t mode, std::string* name) {
  for (int n = 0; n < 100; ++n) {
    *name = stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".tmp";
    if (name->size() >= sizeof g_temp) {
      errno = ENAMETOOLONG;
      break;
    }
    int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      arm(*name);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name->clear();
  return -1;
}

}  // namespace

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Replacement::create(const std::string& target, std::string_view prefix,
                         const struct stat* replaced, mode_t kept_bits) {
  abandon();
  if (g_armed) {
    errno = EBUSY;
    return false;
  }
  std::string stem = folder_of(target);
  stem += prefix;
  stem += std::to_string(getpid());
  {
    // A replacement is private until it has the old file's permissions, so
    // that no one opens it who could not read the old file.
    HeldSignals held(kFatal);
    fd_ = create_armed(stem, replaced ? 0600 : 0666, &temp_);
  }
  if (fd_ < 0) return false;
  target_ = target;
  if (replaced) {
    // The owner first: changing it may clear the set-ID bits set below.
    struct stat made {};
    if (fstat(fd_, &made) == 0 &&
        (made.st_uid != replaced->st_uid || made.st_gid != replaced->st_gid))
      (void)fchown(fd_, replaced->st_uid, replaced->st_gid);  // only where the system allows it
    if (fchmod(fd_, replaced->st_mode & kept_bits) != 0) {
      abandon();
      return false;
    }
  }
  return true;
}

Replacement::Committed Replacement::commit() {
  if (temp_.empty()) {
    errno = EBADF;
    return Committed::kWriteFailed;
  }
  // A write the system took but could not store may show only at close.
  if (close(std::exchange(fd_, -1)) != 0) {
    abandon();
    return Committed::kWriteFailed;
  }
  HeldSignals held(kFatal);
  bool renamed = rename(temp_.c_str(), target_.c_str()) == 0;
  int error = errno;
  if (!renamed) unlink(temp_.c_str());
  disarm();
  temp_.clear();
  errno = error;
  return renamed ? Committed::kOk : Committed::kNotRenamed;
}

void Replacement::abandon() {
  int error = errno;
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    HeldSignals held(kFatal);
    unlink(temp_.c_str());
    disarm();
    temp_.clear();
  }
  errno = error;
}
