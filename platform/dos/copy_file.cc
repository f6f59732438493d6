#include "platform/dos/copy_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/writes.h"
#include "platform/ending_signals.h"
#include "platform/full_io.h"
#include "platform/held_signals.h"
#include "platform/temporary_file.h"

namespace dos {

bool ending_signal_waits() {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int signal : kEndingSignals)
    if (sigismember(&waiting, signal) == 1) return true;
  return false;
}

}  // namespace dos

namespace dos::detail {

namespace {

// True when `to` is the entry `from` itself: the same file under the same
// name in the same folder. Another name of the file (a hard link) is not:
// the copy replaces that name and the file keeps its content.
bool same_entry(const std::string& from, const std::string& to, const struct stat& source) {
  Host& h = host();
  struct stat target, from_folder, to_folder;
  if (h.lstat(to, &target) != 0 || S_ISLNK(target.st_mode) || target.st_dev != source.st_dev ||
      target.st_ino != source.st_ino)
    return false;
  const std::string from_name = from.substr(folder_of(from).size());
  const std::string to_name = to.substr(folder_of(to).size());
  return from_name == to_name && h.stat(folder_of(from), &from_folder) == 0 &&
         h.stat(folder_of(to), &to_folder) == 0 && from_folder.st_dev == to_folder.st_dev &&
         from_folder.st_ino == to_folder.st_ino;
}

CopyResult write_failure(int error) {
  // A write of nothing counts as a full disk.
  return error == 0 || error == ENOSPC || error == EDQUOT || error == EFBIG ? CopyResult::kDiskFull
                                                                           : CopyResult::kWriteFailed;
}

}  // namespace

CopyResult copy_file(const std::string& root, const std::string& from, const std::string& to,
                     bool append) {
  Host& h = host();
  struct stat src_info;
  if (h.stat(from, &src_info) != 0) return CopyResult::kNoSource;
  if (same_entry(from, to, src_info)) return CopyResult::kSameFile;

  int in = h.open(from, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return CopyResult::kNoSource;
  // DOS's copy does not carry the read-only attribute over; the execute
  // bits go with the file so that a copied program still starts.
  const mode_t mode = (src_info.st_mode & 0777) | S_IWUSR;
  // From the opening until the new file is in place or gone, Ctrl-C and
  // the signals that end the program wait: one that comes stops the copy,
  // and then, as `held` ends on the way out, the signal acts as it would
  // have.
  HeldSignals held(kEndingSignals);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int out = open_for_writing(root, to, flags, int(mode));
  if (out < 0) {
    const int error = errno;
    h.close(in);
    errno = error;
    return error == ENOSPC || error == EDQUOT ? CopyResult::kDiskFull : CopyResult::kCannotCreate;
  }

  CopyResult result = CopyResult::kOk;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (held.came()) {
      result = CopyResult::kInterrupted;  // cut short: no copy
      break;
    }
    ssize_t got = h.read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = CopyResult::kNoSource;
      break;
    }
    if (got == 0) break;
    int error = 0;
    auto call = [&](size_t done, size_t left) { return h.write(out, buffer.data() + done, left); };
    if (full_io::transfer(call, size_t(got), &error) != size_t(got)) {
      result = write_failure(error);
      break;
    }
  }
  h.close(in);
  if (result != CopyResult::kOk) {
    discard_written(out);  // the target keeps what it had
    return result;
  }
  if (!append) {
    // The copy keeps the source's time and permission bits (an appended
    // file keeps its own).
    struct timespec times[2] = {{0, UTIME_NOW}, src_info.st_mtim};
    h.futimens(out, times);
    h.fchmod(out, mode);
  }
  if (close_written(out) != 0) return write_failure(errno);
  return CopyResult::kOk;
}

}  // namespace dos::detail
