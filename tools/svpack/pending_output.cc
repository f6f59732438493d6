#include "tools/svpack/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/full_io.h"

namespace svpack {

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
  if (stream_ >= 0 && !standard_output_) ::close(stream_);
}

bool PendingOutput::open() {
  if (standard_output_) {
    stream_ = STDOUT_FILENO;
    return true;
  }
  // Through a link, what it leads to.
  struct stat old;
  bool there = ::stat(name_.c_str(), &old) == 0;
  if (there && (S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode) || S_ISFIFO(old.st_mode))) {
    // Renamed over, a device or a FIFO would become a plain file.
    stream_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return stream_ >= 0 || fail("cannot open");
  }
  // The bits of the file it replaces, or those of a new file.
  bool replaces = there && S_ISREG(old.st_mode);
  if (!file_.create(name_, ".svpack-", replaces ? &old : nullptr, 0777))
    return fail("cannot create a file beside it");
  return true;
}

bool PendingOutput::write(const void* data, std::size_t size) {
  if (error_ != 0) return false;
  int error = 0;
  int fd = stream_ >= 0 ? stream_ : file_.fd();
  if (full_io::write_all(fd, data, size, &error) != size) error_ = error != 0 ? error : EIO;
  return error_ == 0;
}

bool PendingOutput::commit() {
  if (error_ != 0) return fail("write failed", error_);
  if (standard_output_) return true;
  if (stream_ >= 0) {
    // A write the system took but could not store may show only at close.
    bool closed = ::close(std::exchange(stream_, -1)) == 0;
    return closed || fail("write failed");
  }
  switch (file_.commit()) {
    case Replacement::Committed::kOk: return true;
    case Replacement::Committed::kWriteFailed: return fail("write failed");
    case Replacement::Committed::kNotRenamed: return fail("cannot be replaced");
  }
  return false;
}

bool PendingOutput::fail(const char* what, int err) {
  complain(shown_name(name_, false), what, err ? err : errno);
  return false;
}

}  // namespace svpack
