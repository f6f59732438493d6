#include "converter/strip_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Spans given to one call of preadv or pwritev: as many as the system
// takes (IOV_MAX). A document's strips of one row decode to 5 KB each, and
// 64 a call made its decompression 12% slower than 1 MB writes.
constexpr size_t kMostAtOnce = 1024;

// Moves spans[0..count) in runs of spans that follow each other in the
// file, each run through one call (more when the system moves fewer bytes
// than asked). Spans of a run that also follow each other in memory go as
// one piece: the kernel copies a piece that starts or ends inside a page in
// a step of its own (36 MB of 8 KB compressed strips take 45% longer to
// write than in 256 KB pieces). `call` is preadv or pwritev.
template <class Call>
bool move_spans(int fd, const FileSpan* spans, size_t count, size_t* done, int* error, Call call) {
  if (error) *error = 0;
  size_t i = 0;
  while (i < count) {
    size_t end = i + 1;
    while (end < count && end - i < kMostAtOnce && spans[end].at == spans[end - 1].at + spans[end - 1].length)
      ++end;
    iovec iov[kMostAtOnce];
    size_t n = 0;
    for (size_t j = i; j < end; ++j) {
      if (n > 0 && static_cast<char*>(iov[n - 1].iov_base) + iov[n - 1].iov_len == static_cast<void*>(spans[j].data))
        iov[n - 1].iov_len += spans[j].length;
      else
        iov[n++] = {spans[j].data, spans[j].length};
    }
    uint64_t at = spans[i].at;
    size_t first = 0;  // iov[first] is the next with bytes to move
    for (;;) {
      while (first < n && iov[first].iov_len == 0) ++first;
      if (first == n) break;
      ssize_t moved = call(fd, iov + first, static_cast<int>(n - first), static_cast<off_t>(at));
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) {  // the file ends, or the call fails
        if (moved < 0 && error) *error = errno;
        // The spans moved whole: those that end by `at`.
        size_t whole = i;
        while (whole < end && spans[whole].at + spans[whole].length <= at) ++whole;
        *done = whole;
        return false;
      }
      at += static_cast<uint64_t>(moved);
      for (auto left = static_cast<size_t>(moved); left > 0;) {
        size_t step = std::min(left, iov[first].iov_len);
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
        iov[first].iov_len -= step;
        left -= step;
        if (iov[first].iov_len == 0) ++first;
      }
    }
    i = end;
  }
  *done = count;
  return true;
}

}  // namespace

bool read_spans(int fd, const FileSpan* spans, size_t count, size_t* done, int* error) {
  return move_spans(fd, spans, count, done, error, ::preadv);
}

bool write_spans(int fd, const FileSpan* spans, size_t count, size_t* done, int* error) {
  return move_spans(fd, spans, count, done, error, ::pwritev);
}

void set_blocks_aside(int fd, uint64_t at, uint64_t bytes) {
#ifdef FALLOC_FL_KEEP_SIZE
  // Regular files only: on a block device some kernels drop the range's
  // cached pages, dirty ones too, before they look at what is asked.
  struct stat st {};
  if (bytes < kAsideFromBytes || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(bytes));
#else
  (void)fd, (void)at, (void)bytes;
#endif
}

void give_back_blocks_past_end(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_blksize <= 0) return;
  // What its bytes fill, and a block of the file system's own records (a
  // file of many extents has one); cutting a file to its own length frees
  // the blocks set aside past it, but costs a journal entry, so a file
  // that holds no more is left alone.
  uint64_t block = static_cast<uint64_t>(st.st_blksize);
  uint64_t filled = (static_cast<uint64_t>(st.st_size) + block - 1) / block * block + block;
  if (static_cast<uint64_t>(st.st_blocks) * 512 > filled) (void)ftruncate(fd, st.st_size);
}
