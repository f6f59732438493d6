// The output written beside its name and renamed over it (output_file.h),
// through platform/replace_file.h; here, what the name leads to and which
// names may take a replacement.
#include "converter/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "converter/unnamed_temp.h"
#include "platform/full_io.h"

namespace {

// Symbolic links followed before a name counts as a loop (as the kernel).
constexpr int kMaxLinks = 40;

enum class Found { kNothing, kFile, kUnusable };

// Follows symbolic links from `path` to the name they lead to, which may
// not exist yet (a dangling link names the file to create); `st` is that
// file's status when there is one. kUnusable leaves errno saying why.
Found follow_links(std::string& path, struct stat* st) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    if (lstat(path.c_str(), st) != 0) return errno == ENOENT ? Found::kNothing : Found::kUnusable;
    if (!S_ISLNK(st->st_mode)) return Found::kFile;
    char link[PATH_MAX];
    ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) {
      if (n >= 0) errno = ENAMETOOLONG;
      return Found::kUnusable;
    }
    std::string to(link, static_cast<size_t>(n));
    path = to[0] == '/' ? to : folder_of(path) + to;
  }
  errno = ELOOP;
  return Found::kUnusable;
}

// What a name that is neither a regular file nor a device is, for the
// refusal: a TIFF file's head is written last, at its front, so the output
// must be a file that can be rewritten there.
const char* not_a_file(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, which cannot be written at offsets as a TIFF file needs (use '-' for a pipe)";
  if (S_ISSOCK(mode)) return "is a socket, which cannot be written at offsets as a TIFF file needs";
  return "is not a regular file";
}

}  // namespace

OutputFile::~OutputFile() {
  if (device_ >= 0) close(device_);
}

OutputFile::Opened OutputFile::refuse(const char* why, int error, const char* folder) {
  refusal_ = why;
  refusal_folder_ = folder;
  error_ = error;
  return Opened::kNotCreated;
}

OutputFile::Opened OutputFile::open(const char* path, const struct stat& input) {
  std::string target = path;
  if (target.empty()) return refuse("cannot be created", ENOENT);
  struct stat old {};
  Found found = follow_links(target, &old);
  if (found == Found::kUnusable) return refuse("cannot be reached", errno);
  bool exists = found == Found::kFile;
  if (exists && old.st_dev == input.st_dev && old.st_ino == input.st_ino) return Opened::kSameFile;

  if (exists && (S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode))) {
    device_ = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (device_ < 0) return refuse("cannot be opened", errno);
    if (lseek(device_, 0, SEEK_CUR) >= 0) return Opened::kOk;
    close(device_);
    device_ = -1;
    return refuse("is a device that cannot seek, as a TIFF file needs", 0);
  }
  if (exists && !S_ISREG(old.st_mode)) return refuse(not_a_file(old.st_mode), 0);
  // A file the user may not write stays protected, as it would be from a
  // run that wrote it in place.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return refuse("is not writable", errno);
  // The whole mode goes over, set-ID bits included.
  if (!file_.create(target, "qeflzw-", exists ? &old : nullptr, 07777))
    return refuse(exists ? "cannot be replaced: no new file can be made in its folder" : "cannot be created",
                  errno);
  return Opened::kOk;
}

OutputFile::Opened OutputFile::open_standard_output(const struct stat& input) {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0) return refuse("cannot be written", errno);
  if (isatty(STDOUT_FILENO)) return refuse("is a terminal", 0);
  if (S_ISREG(out.st_mode) && out.st_dev == input.st_dev && out.st_ino == input.st_ino)
    return Opened::kSameFile;
  device_ = unnamed_temp_file();
  if (device_ < 0) return refuse("cannot be prepared: no temporary file can be made in", errno, temp_folder());
  to_standard_output_ = true;
  return Opened::kOk;
}

namespace {

// Copies the whole of `from` (from its start) to `to` at its position.
// False with errno set when a read or write fails.
bool copy_out(int from, int to) {
  if (lseek(from, 0, SEEK_SET) != 0) return false;
  constexpr size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  for (;;) {
    int error = 0;
    size_t got = full_io::read_all(from, buffer.get(), kPiece, &error);
    if (error != 0) {
      errno = error;
      return false;
    }
    if (full_io::write_all(to, buffer.get(), got, &error) != got) {
      errno = error != 0 ? error : EIO;
      return false;
    }
    if (got < kPiece) return true;
  }
}

}  // namespace

bool OutputFile::commit() {
  refusal_ = refusal_folder_ = "";
  error_ = 0;
  if (to_standard_output_) {
    bool copied = copy_out(device_, STDOUT_FILENO);
    if (!copied) error_ = errno;
    close(device_);
    device_ = -1;
    return copied;
  }
  if (device_ < 0) {
    bool ok = file_.commit() == Replacement::Committed::kOk;
    if (!ok) error_ = errno;
    return ok;
  }
  // A write the system took but could not store may show only at close.
  bool closed = close(device_) == 0;
  if (!closed) error_ = errno;
  device_ = -1;
  return closed;
}
