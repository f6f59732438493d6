#include "tools/svpack/pending_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool PendingOutput::open() {
  if (standard_output_) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  // The bits of the file it replaces (through a link, the file the link
  // leads to), or those of a new file.
  struct stat old;
  bool replaces = ::stat(name_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (!file_.create(name_, ".svpack-", replaces ? &old : nullptr, 0777))
    return fail("cannot create a file beside it");
  fd_ = file_.fd();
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
