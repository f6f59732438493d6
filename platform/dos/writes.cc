// The door for every write (writes.h): the new file beside the name, the
// descriptors it waits under, and its rename into place at close.
#include "platform/dos/writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"
#include "platform/full_io.h"
#include "platform/temporary_file.h"

namespace dos::detail {
namespace {

// The new files are made, renamed and removed through the host seam.
const TemporaryCalls kThroughHost = {
    [](const std::string& path, int flags, mode_t mode) { return host().open(path, flags, int(mode)); },
    [](const std::string& from, const std::string& to) { return host().rename(from, to); },
    [](const std::string& path) { return host().unlink(path); },
};

// A new file waiting under its descriptor for the close that puts it in
// place.
struct Pending {
  Pending* next = nullptr;
  int fd = -1;
  bool durable = false;  // an entry was there: flushed before the rename
  std::string target;    // the host path it replaces or makes
  TemporaryFile file{kThroughHost};
};

// Every write not yet closed, newest first. A program that ends with one
// open leaves the old file: the list goes at exit, and with it the new
// files.
struct PendingList {
  Pending* first = nullptr;
  ~PendingList() {
    while (Pending* p = first) {
      first = p->next;
      delete p;
    }
  }
};

PendingList& pending() {
  static PendingList list;  // made after the host it removes files through
  return list;
}

// The write of `fd`, taken off the list; null when it has none.
std::unique_ptr<Pending> take_pending(int fd) {
  for (Pending** at = &pending().first; *at; at = &(*at)->next) {
    if ((*at)->fd != fd) continue;
    Pending* p = *at;
    *at = p->next;
    return std::unique_ptr<Pending>(p);
  }
  return nullptr;
}

int fail(int error) {
  errno = error;
  return -1;
}

// The old content of `from` appended to `to`; false (errno set, ENOSPC for
// a write of nothing) when it cannot all be copied.
bool copy_content(const std::string& from, int to) {
  Host& h = host();
  const int in = h.open(from, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  char buffer[16 * 1024];
  int error = 0;
  for (ssize_t got; error == 0 && (got = h.read(in, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    auto call = [&](size_t done, size_t left) { return h.write(to, buffer + done, left); };
    if (full_io::transfer(call, size_t(got), &error) != size_t(got) && error == 0) error = ENOSPC;
  }
  h.close(in);
  errno = error;
  return error == 0;
}

// Flushes the folder of `path` after a rename in it, where the file system
// allows; errno is kept.
void flush_folder_of(const std::string& path) {
  Host& h = host();
  const int error = errno;
  const std::string folder = folder_of(path);
  const int fd = h.open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0) {
    h.fsync(fd);
    h.close(fd);
  }
  errno = error;
}

// Flushes a replacement, closes its descriptor (or `stream` on it),
// renames it into place and flushes its folder. 0, or -1 with errno (the
// new file gone).
int put_in_place(Pending& p, FILE* stream) {
  Host& h = host();
  bool stored = !p.durable || h.fsync(p.fd) == 0;
  int error = errno;
  // A write the system took but could not store may show only at close.
  if ((stream ? std::fclose(stream) : h.close(p.fd)) != 0 && stored) {
    stored = false;
    error = errno;
  }
  if (!stored) {
    p.file.remove();
    return fail(error);
  }
  if (p.file.rename_to(p.target) != 0) return -1;
  if (p.durable) flush_folder_of(p.target);
  return 0;
}

}  // namespace

int open_for_writing(const std::string& root, const std::string& path, int flags, int mode) {
  Host& h = host();
  // The folder, links and all, on the drive: nothing is made in a folder
  // that a link or a rename has taken elsewhere.
  const std::string folder = folder_of(path);
  const std::string real = h.realpath(folder.empty() ? "." : folder);
  if (real.empty() || !below(root, real, nullptr)) return fail(ENOENT);

  struct stat entry {}, seen {};
  const bool there = h.lstat(path, &entry) == 0;
  const bool link = there && S_ISLNK(entry.st_mode);
  // What DOS sees under the name: the file itself, the one a link of the
  // drive leads to, or nothing (no entry, a link off the drive or nowhere).
  seen = entry;
  const bool visible = there && (!link || (stays_on_drive(root, path) && h.stat(path, &seen) == 0));
  const bool create = (flags & O_CREAT) != 0;
  if (visible && S_ISDIR(seen.st_mode)) return fail(EACCES);
  if (create && (flags & O_EXCL))
    return there ? fail(EEXIST) : h.open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (!visible && !create) return fail(ENOENT);
  // A rename would replace a read-only file, so it is looked at first. A
  // link is replaced whatever it leads to: that file is not written.
  const bool replaces_file = there && !link;
  if (replaces_file && !(entry.st_mode & S_IWUSR)) return fail(EACCES);

  auto p = std::make_unique<Pending>();
  int access = flags & O_ACCMODE;
  if (access == O_RDONLY) access = O_RDWR;  // O_TRUNC asked for a write
  // A replacement is private until it has the old file's permissions.
  const int fd = p->file.create(folder + ".dos-" + std::to_string(getpid()),
                                access | (flags & O_APPEND), replaces_file ? 0600 : mode);
  if (fd < 0) return -1;
  struct stat made {};
  bool ready = true;
  if (replaces_file) {
    // The owner first: changing it may clear mode bits set below.
    if (h.fstat(fd, &made) == 0 && (made.st_uid != entry.st_uid || made.st_gid != entry.st_gid))
      (void)h.fchown(fd, entry.st_uid, entry.st_gid);  // only where the system allows it
    ready = h.fchmod(fd, entry.st_mode & 0777) == 0;
  }
  // A write that keeps the old content starts from it.
  if (ready && visible && !(flags & O_TRUNC) && S_ISREG(seen.st_mode))
    ready = copy_content(path, fd) && ((flags & O_APPEND) || h.lseek(fd, 0, SEEK_SET) == 0);
  if (!ready) {
    const int error = errno;
    h.close(fd);
    return fail(error);  // `p` removes the new file
  }
  p->fd = fd;
  p->target = path;
  p->durable = there;
  // A write under the same number is of a descriptor closed past this
  // door: its new file goes.
  take_pending(fd);
  p->next = pending().first;
  pending().first = p.release();
  return fd;
}

int close_written(int fd) {
  std::unique_ptr<Pending> p = take_pending(fd);
  return p ? put_in_place(*p, nullptr) : host().close(fd);
}

int close_written(FILE* stream) {
  if (!stream) {
    errno = EINVAL;
    return EOF;
  }
  std::unique_ptr<Pending> p = take_pending(fileno(stream));
  if (!p) return std::fclose(stream);
  if (std::fflush(stream) != 0) {
    const int error = errno;
    std::fclose(stream);
    p->file.remove();
    errno = error;
    return EOF;
  }
  return put_in_place(*p, stream) == 0 ? 0 : EOF;
}

void discard_written(int fd) {
  const int error = errno;
  std::unique_ptr<Pending> p = take_pending(fd);
  host().close(fd);
  errno = error;
}

}  // namespace dos::detail
