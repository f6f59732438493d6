// The output written beside its name and renamed over it (output_file.h),
// through platform/replace_file.h; here, what the name leads to and which
// names may take a replacement.
#include "converter/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Symbolic links followed before a name counts as a loop (as the kernel).
constexpr int kMaxLinks = 40;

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

}  // namespace

OutputFile::~OutputFile() {
  if (device_ >= 0) close(device_);
}

OutputFile::Opened OutputFile::open(const char* path, const struct stat& input) {
  std::string target = path;
  if (target.empty()) return Opened::kNotCreated;
  struct stat old {};
  Found found = follow_links(target, &old);
  if (found == Found::kUnusable) return Opened::kNotCreated;
  bool exists = found == Found::kFile;
  if (exists && old.st_dev == input.st_dev && old.st_ino == input.st_ino) return Opened::kSameFile;

  if (exists && (S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode))) {
    device_ = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (device_ >= 0 && lseek(device_, 0, SEEK_CUR) >= 0) return Opened::kOk;
    if (device_ >= 0) close(device_);
    device_ = -1;
    return Opened::kNotCreated;
  }
  if (exists && !S_ISREG(old.st_mode)) return Opened::kNotCreated;
  // A file the user may not write stays protected, as it would be from a
  // run that wrote it in place.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return Opened::kNotCreated;
  // The whole mode goes over, set-ID bits included.
  if (!file_.create(target, "qeflzw-", exists ? &old : nullptr, 07777)) return Opened::kNotCreated;
  return Opened::kOk;
}

bool OutputFile::commit() {
  if (device_ < 0) return file_.commit() == Replacement::Committed::kOk;
  // A write the system took but could not store may show only at close.
  bool closed = close(device_) == 0;
  device_ = -1;
  return closed;
}
