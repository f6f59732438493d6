// The output written beside its name and renamed over it (output_file.h).
//
// The temporary's name lives in a static buffer so that the signal handler
// can remove it with async-signal-safe calls only. The fatal signals are
// held back while the file and the flag that arms the handler change
// together: a signal then arrives either before the temporary exists or
// after the handler knows it, never in between.
#include "converter/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalCount = sizeof(kFatal) / sizeof(kFatal[0]);
// Symbolic links followed before a name counts as a loop (as the kernel).
constexpr int kMaxLinks = 40;

// The handler's state: the armed flag says g_temp names a file to remove.
volatile sig_atomic_t g_armed = 0;
char g_temp[PATH_MAX];
struct sigaction g_previous[kFatalCount];
bool g_caught[kFatalCount];

void remove_temp_and_end(int sig) {
  if (g_armed) unlink(g_temp);
  // The action is back to the default (SA_RESETHAND): the signal, pending
  // until this handler returns, ends the process as it would have.
  raise(sig);
}

class FatalSignalsHeld {
 public:
  FatalSignalsHeld() {
    sigset_t fatal;
    sigemptyset(&fatal);
    for (int sig : kFatal) sigaddset(&fatal, sig);
    pthread_sigmask(SIG_BLOCK, &fatal, &before_);
  }
  ~FatalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Both with the fatal signals held. A signal the process ignores (nohup,
// a background job) is left ignored.
void arm(const std::string& temp) {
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
  g_armed = 0;
  for (int i = 0; i < kFatalCount; ++i)
    if (g_caught[i]) sigaction(kFatal[i], &g_previous[i], nullptr);
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

enum class Found { kNothing, kFile, kUnusable };

// Follows symbolic links from `path` to the name they lead to, which may
// not exist yet (a dangling link names the file to create); `st` is that
// file's status when there is one.
Found follow_links(std::string& path, struct stat* st) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    if (lstat(path.c_str(), st) != 0) return errno == ENOENT ? Found::kNothing : Found::kUnusable;
    if (!S_ISLNK(st->st_mode)) return Found::kFile;
    char link[PATH_MAX];
    ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return Found::kUnusable;
    std::string to(link, static_cast<size_t>(n));
    path = to[0] == '/' ? to : folder_of(path) + to;
  }
  return Found::kUnusable;
}

// Creates the temporary in `folder` under the first free name, with the
// permissions `mode` (less the umask); fatal signals must be held. Returns
// its descriptor, or -1.
int create_temp(const std::string& folder, mode_t mode, std::string* name) {
  std::string stem = folder + "qeflzw-" + std::to_string(getpid());
  for (int n = 0; n < 100; ++n) {
    *name = stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".tmp";
    if (name->size() >= sizeof g_temp) return -1;
    int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      arm(*name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

OutputFile::Opened OutputFile::open(const char* path, const struct stat& input) {
  target_ = path;
  if (target_.empty()) return Opened::kNotCreated;
  struct stat old {};
  Found found = follow_links(target_, &old);
  if (found == Found::kUnusable) return Opened::kNotCreated;
  bool exists = found == Found::kFile;
  if (exists && old.st_dev == input.st_dev && old.st_ino == input.st_ino) return Opened::kSameFile;

  if (exists && (S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode))) {
    fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0 && lseek(fd_, 0, SEEK_CUR) >= 0) return Opened::kOk;
    abandon();
    return Opened::kNotCreated;
  }
  if (exists && !S_ISREG(old.st_mode)) return Opened::kNotCreated;
  // A file the user may not write stays protected, as it would be from a
  // run that wrote it in place.
  if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
    return Opened::kNotCreated;

  {
    // A replacement is private until it has the old file's permissions, so
    // that no one opens it who could not read the old file.
    FatalSignalsHeld held;
    fd_ = create_temp(folder_of(target_), exists ? 0600 : 0666, &temp_);
  }
  if (fd_ < 0) {
    temp_.clear();
    return Opened::kNotCreated;
  }
  if (exists) {
    // The owner first: changing it may clear the set-id bits set below.
    struct stat made {};
    if (fstat(fd_, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
      (void)fchown(fd_, old.st_uid, old.st_gid);  // only where the system allows it
    if (fchmod(fd_, old.st_mode & 07777) != 0) {
      abandon();
      return Opened::kNotCreated;
    }
  }
  return Opened::kOk;
}

bool OutputFile::commit() {
  int fd = fd_;
  fd_ = -1;
  // A write the system took but could not store may show only at close.
  bool closed = close(fd) == 0;
  if (temp_.empty()) return closed;
  if (!closed) {
    abandon();
    return false;
  }
  FatalSignalsHeld held;
  bool renamed = rename(temp_.c_str(), target_.c_str()) == 0;
  if (!renamed) unlink(temp_.c_str());
  disarm();
  temp_.clear();
  return renamed;
}

void OutputFile::abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temp_.empty()) return;
  FatalSignalsHeld held;
  unlink(temp_.c_str());
  disarm();
  temp_.clear();
}
