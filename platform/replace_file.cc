// The temporary beside its target, put in place whole (replace_file.h).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

bool flush_folder(const std::string& folder) {
  const int error = errno;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  errno = error;
  return flushed;
}

bool Replacement::create(const std::string& target, std::string_view prefix,
                         const struct stat* replaced, mode_t kept_bits) {
  abandon();
  std::string stem = folder_of(target);
  stem += prefix;
  stem += std::to_string(getpid());
  // A replacement is private until it has the old file's permissions, so
  // that no one opens it who could not read the old file.
  fd_ = temp_.create(stem, O_RDWR, replaced ? 0600 : 0666);
  if (fd_ < 0) return false;
  target_ = target;
  durable_ = replaced != nullptr;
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
  if (fd_ < 0) {
    errno = EBADF;
    return Committed::kWriteFailed;
  }
  // A replaced file's new content is on the disk before it takes the name.
  bool stored = !durable_ || fsync(fd_) == 0;
  int error = errno;
  // A write the system took but could not store may show only at close.
  if (close(std::exchange(fd_, -1)) != 0 && stored) {
    stored = false;
    error = errno;
  }
  if (!stored) {
    temp_.remove();
    errno = error;
    return Committed::kWriteFailed;
  }
  if (temp_.rename_to(target_) != 0) return Committed::kNotRenamed;
  if (durable_) flush_folder(folder_of(target_));
  return Committed::kOk;
}

void Replacement::abandon() {
  int error = errno;
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  temp_.remove();
  errno = error;
}
