// The one seam between the DOS layer and the host: every call the layer
// makes to the operating system goes through a Host. The real one calls
// POSIX; a test derives from it and overrides what it wants to fail or
// answer differently (a low free-space figure, a create that fails, a
// program that cannot be started).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dos {

class Host {
 public:
  virtual ~Host() = default;

  // Each returns what the POSIX call of the same name returns, with errno.
  virtual int open(const std::string& path, int flags, int mode);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, size_t size);
  virtual ssize_t write(int fd, const void* buffer, size_t size);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fstat(int fd, struct stat* info);
  virtual int fsync(int fd);
  virtual int futimens(int fd, const struct timespec times[2]);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  virtual FILE* fopen(const std::string& path, const char* mode);
  virtual int stat(const std::string& path, struct stat* info);
  virtual int lstat(const std::string& path, struct stat* info);
  virtual int mkdir(const std::string& path);
  virtual int rmdir(const std::string& path);
  virtual int unlink(const std::string& path);
  virtual int rename(const std::string& from, const std::string& to);
  virtual int chdir(const std::string& path);
  virtual int access(const std::string& path, int how);
  virtual int statvfs(const std::string& path, struct statvfs* info);

  /// The absolute path of `path` with every symbolic link resolved, as
  /// realpath(3) gives it; empty (errno set) when a part is missing.
  virtual std::string realpath(const std::string& path);
  /// The working folder, as getcwd(3) gives it; empty when it cannot be had.
  virtual std::string getcwd();

  /// The names in a folder, "." and ".." left out; false when it cannot be
  /// read.
  virtual bool list(const std::string& folder, std::vector<std::string>* names);

  /// Runs `path` (never through a shell) with `argv` and `env` in the
  /// folder `cwd`, waits for it, and returns its exit status (128 + the
  /// signal when a signal ended it); -1 with errno when it cannot start.
  virtual int spawn(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, const std::string& cwd);
};

/// The process the real Host::spawn waits for, 0 when none. Safe to read
/// in a signal handler, which may pass a signal on to it.
pid_t spawned_child();

/// The host the layer uses now (the real one unless a test set another).
Host& host();

/// Replaces the host; null puts the real one back. The caller keeps
/// ownership and keeps it alive while it is set.
void set_host(Host* replacement);

}  // namespace dos
