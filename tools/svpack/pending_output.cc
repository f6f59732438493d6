#include "tools/svpack/pending_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/full_io.h"

namespace svpack {
namespace {

// The temporary a fatal signal must remove, null when there is none.  A
// signal handler can reach it only through a global.
std::atomic<const char*> g_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_end(int signal) {
  if (const char* path = g_temporary.load()) ::unlink(path);
  // The handler was installed with SA_RESETHAND and SA_NODEFER: the signal
  // now has its default action and is not blocked, so raising it again
  // ends the program the way that signal does.
  ::raise(signal);
}

// Once per run, before the first temporary exists.
void catch_fatal_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal : kFatalSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &action, nullptr);
  }
}

// Holds the fatal signals back while the temporary is made and recorded,
// so that a signal finds it either recorded or not made yet.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kFatalSignals) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~FatalSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The permission bits for the temporary: those of the file it replaces,
// else those of a new file.
mode_t mode_for(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string shown_name(const std::string& name, bool input) {
  if (name != "-") return name;
  return input ? "standard input" : "standard output";
}

void complain(const std::string& name, const char* what, int err) {
  std::fprintf(stderr, "svpack: %s: %s: %s\n", name.c_str(), what, std::strerror(err));
}

PendingOutput::PendingOutput(std::string name)
    : name_(std::move(name)), standard_output_(name_ == "-") {}

PendingOutput::~PendingOutput() {
  if (fd_ >= 0 && !standard_output_) ::close(fd_);
  if (!temp_.empty()) {
    // Removed before it is forgotten: a signal in between removes nothing.
    ::unlink(temp_.c_str());
    g_temporary.store(nullptr);
  }
}

bool PendingOutput::open() {
  if (standard_output_) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  std::string dir = ".";
  if (auto slash = name_.rfind('/'); slash != std::string::npos)
    dir = slash == 0 ? "/" : name_.substr(0, slash);
  std::string pattern = dir + "/.svpack-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  catch_fatal_signals();
  {
    FatalSignalsHeld held;
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) return fail("cannot create a file beside it");
    temp_ = buf.data();  // not changed again while recorded
    g_temporary.store(temp_.c_str());
  }
  // mkstemp makes the file private; a failure here leaves it so.
  ::fchmod(fd_, mode_for(name_));
  return true;
}

bool PendingOutput::write(const void* data, std::size_t size) {
  if (error_ != 0) return false;
  int error = 0;
  if (full_io::write_all(fd_, data, size, &error) != size) error_ = error != 0 ? error : EIO;
  return error_ == 0;
}

bool PendingOutput::commit() {
  if (error_ != 0) return fail("write failed", error_);
  if (standard_output_) return true;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("write failed");
  if (::rename(temp_.c_str(), name_.c_str()) != 0) return fail("cannot be replaced");
  // A signal before this finds no temporary to remove: nothing lost.
  g_temporary.store(nullptr);
  temp_.clear();
  return true;
}

bool PendingOutput::fail(const char* what, int err) {
  complain(shown_name(name_, false), what, err ? err : errno);
  return false;
}

}  // namespace svpack
