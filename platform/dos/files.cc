// Files and directories on DOS paths: make, change and remove a directory,
// delete, rename, and files by handle or stream, those for writing through
// the one door of every write (writes.h). Results and errno are the DOS C
// library's: EACCES where DOS refuses (an entry that is there, a directory
// that is not empty or is current, a read-only file deleted or opened for
// writing), ENOENT where a name is not found or not valid.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"
#include "platform/dos/writes.h"

namespace dos {

using namespace detail;

namespace {

// Resolves `path`; on failure sets errno and returns false.
bool lookup(const char* path, Resolved* r) {
  if (!path) {
    errno = ENOENT;
    return false;
  }
  Lookup result = resolve(path, r);
  set_errno(result);
  return result == Lookup::kOk;
}

int fail(int error) {
  errno = error;
  return -1;
}

// The folders, below its root, that the entry `r` names.
std::vector<std::string> entry_parts(const Resolved& r) {
  std::vector<std::string> parts = r.dirs;
  if (!r.name.empty()) parts.push_back(r.name);
  return parts;
}

// True when some drive's current directory is the entry `r` or lies in it.
bool holds_a_current_directory(const Resolved& r) {
  const std::vector<std::string> parts = entry_parts(r);
  const auto& cwd = drives().drives[r.drive].cwd;
  return cwd.size() >= parts.size() && std::equal(parts.begin(), parts.end(), cwd.begin());
}

// DOS's read-only attribute is the owner's write permission. It holds
// whoever runs the program (root included), as it did on DOS.
bool read_only(const std::string& host_path) {
  struct stat info;
  return host().stat(host_path, &info) == 0 && !(info.st_mode & S_IWUSR);
}

}  // namespace

int mkdir(const char* path) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  if (r.exists) return fail(EACCES);
  if (host().mkdir(r.host) != 0) return fail(errno == ENOENT ? ENOENT : EACCES);
  return 0;
}

int chdir(const char* path) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  if (!r.exists || !r.is_dir) return fail(ENOENT);
  // "D:\X" changes D:'s current directory; the current drive stays.
  if (!set_cwd(r.drive, entry_parts(r))) return fail(ENOENT);
  return 0;
}

int rmdir(const char* path) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  if (!r.exists) return fail(ENOENT);
  if (!r.is_dir || r.name.empty() || holds_a_current_directory(r)) return fail(EACCES);
  if (host().rmdir(r.host) != 0) return fail(EACCES);
  return 0;
}

int remove(const char* path) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  if (!r.exists) return fail(ENOENT);
  if (r.is_dir) return fail(EACCES);
  if (read_only(r.host)) return fail(EACCES);
  if (host().unlink(r.host) != 0) return fail(errno == ENOENT ? ENOENT : EACCES);
  return 0;
}

int rename(const char* old_path, const char* new_path) {
  Resolved from, to;
  if (!lookup(old_path, &from)) return -1;
  if (!from.exists || from.name.empty()) return fail(ENOENT);
  if (!lookup(new_path, &to)) return -1;
  if (to.drive != from.drive) return fail(EXDEV);
  // DOS never replaces an entry by renaming onto it.
  if (to.exists || to.name.empty()) return fail(EACCES);
  if (from.is_dir && to.dirs != from.dirs) return fail(EACCES);  // directories are not moved
  if (host().rename(from.host, to.host) != 0) return fail(EACCES);
  return 0;
}

int open(const char* path, int flags, int mode) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  if (r.exists && (flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
  if (r.is_dir) return fail(EACCES);
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
  // Handles do not pass to started programs: DOS programs here never hand
  // one on, and a stray inherited descriptor would keep a file busy.
  if (!writes && r.exists) return host().open(r.host, (flags & ~O_CREAT) | O_CLOEXEC, mode);
  if (!writes && !(flags & O_CREAT)) return fail(ENOENT);
  // Every write, and every file made, goes through the one door.
  return open_for_writing(drives().drives[r.drive].root, r.host, flags | O_CLOEXEC, mode);
}

int creat(const char* path) { return open(path, O_RDWR | O_CREAT | O_TRUNC, 0644); }

int creat_new(std::string& name) {
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 0; n < 100; ++n) {
    const std::string number = n ? std::to_string(n) : std::string();
    const std::string candidate = base.substr(0, 8 - number.size()) + number + ext;
    const int handle = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (handle >= 0) {
      name = candidate;
      return handle;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int close(int handle) { return close_written(handle); }

int commit(int handle) { return host().fsync(handle); }

FILE* fopen(const char* path, const char* mode) {
  if (!mode || !std::strchr("rwa", mode[0])) {
    errno = EINVAL;
    return nullptr;
  }
  Resolved r;
  if (!lookup(path, &r)) return nullptr;
  if (r.is_dir) {
    errno = EACCES;
    return nullptr;
  }
  if (!r.exists && mode[0] == 'r') {
    errno = ENOENT;
    return nullptr;
  }
  // "t" and "b" mean nothing to the host; "e" keeps the file from children.
  const bool update = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'r' && !update) return host().fopen(r.host, "re");
  const int flags = (update ? O_RDWR : O_WRONLY) |
                    (mode[0] == 'w' ? O_CREAT | O_TRUNC : mode[0] == 'a' ? O_CREAT | O_APPEND : 0);
  const int fd = open_for_writing(drives().drives[r.drive].root, r.host, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  const char host_mode[3] = {mode[0], update ? '+' : '\0', '\0'};
  FILE* stream = ::fdopen(fd, host_mode);
  if (!stream) discard_written(fd);
  return stream;
}

int fclose(FILE* stream) { return close_written(stream); }

int make_directory(const char* path) {
  Resolved r;
  if (!lookup(path, &r)) return -1;
  struct stat entry;
  if (host().lstat(r.host, &entry) == 0 && S_ISLNK(entry.st_mode)) {
    // The link goes (what it leads to stays) and a directory takes its name.
    if (host().unlink(r.host) != 0) return fail(EACCES);
  } else if (r.exists && r.is_dir) {
    return 0;
  }
  return mkdir(path);
}

}  // namespace dos
