#include "platform/dos/copy_file.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/ending_signals.h"
#include "platform/full_io.h"
#include "platform/held_signals.h"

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

bool is_link(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int open_for_writing(const std::string& path, int flags, int mode) {
  Host& h = host();
  const int fd = h.open(path, flags | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  // The name is a symbolic link: it goes, and a new file takes the name.
  if (h.unlink(path) != 0) return -1;
  return h.open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

CopyResult copy_file(const std::string& from, const std::string& to, bool append) {
  Host& h = host();
  struct stat src_info, dst_info;
  if (h.stat(from, &src_info) != 0) return CopyResult::kNoSource;
  // A link under the target's name is replaced, not followed: what it
  // leads to is neither compared nor written.
  const bool target_there = !is_link(to) && h.stat(to, &dst_info) == 0;
  if (target_there && dst_info.st_dev == src_info.st_dev && dst_info.st_ino == src_info.st_ino)
    return CopyResult::kSameFile;
  // A read-only target is not overwritten, whoever runs the program.
  if (target_there && !(dst_info.st_mode & S_IWUSR)) return CopyResult::kCannotCreate;

  int in = h.open(from, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return CopyResult::kNoSource;
  // DOS's copy does not carry the read-only attribute over; the execute
  // bits go with the file so that a copied program still starts.
  const mode_t mode = (src_info.st_mode & 0777) | S_IWUSR;
  // From the opening (which empties the target) until the target is whole
  // or gone, Ctrl-C and the signals that end the program wait: one that
  // comes stops the copy, the half file goes, and then, as `held` ends on
  // the way out, the signal acts as it would have.
  HeldSignals held(kEndingSignals);
  int out = open_for_writing(to, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode);
  if (out < 0) {
    h.close(in);
    return CopyResult::kCannotCreate;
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
      // A write of nothing counts as a full disk.
      result = (error == 0 || error == ENOSPC || error == EDQUOT || error == EFBIG)
                   ? CopyResult::kDiskFull
                   : CopyResult::kWriteFailed;
      break;
    }
  }
  if (result == CopyResult::kOk && !append) {
    // The copy keeps the source's time and permission bits (an overwritten
    // file keeps its own otherwise).
    struct timespec times[2] = {{0, UTIME_NOW}, src_info.st_mtim};
    h.futimens(out, times);
    h.fchmod(out, mode);
  }
  h.close(in);
  if (h.close(out) != 0 && result == CopyResult::kOk)
    result = errno == ENOSPC || errno == EDQUOT ? CopyResult::kDiskFull : CopyResult::kWriteFailed;
  // A target that did not get the whole source is no copy: it goes.
  if (result != CopyResult::kOk) h.unlink(to);
  return result;
}

}  // namespace dos::detail
