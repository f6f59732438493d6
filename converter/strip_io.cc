#include "converter/strip_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "converter/far/rw_emm.h"

namespace {

// A block of `wanted` bytes if memory allows, else of `needed`. Frees the
// old one first, so that both never count against the budget at once.
StripIo renew(FarPtr* block, uint64_t* capacity, uint64_t wanted, uint64_t needed) {
  if (*block) FarFreeMem(*block);
  *block = nullptr;
  *capacity = 0;
  for (uint64_t size : {wanted, needed}) {
    if (size == 0 || size > UINT32_MAX) continue;
    if ((*block = FarAllocMem(static_cast<uint32_t>(size))) != nullptr) {
      *capacity = size;
      return StripIo::kOk;
    }
  }
  return StripIo::kNoMemory;
}

}  // namespace

ReadWindow::~ReadWindow() {
  if (block_) FarFreeMem(block_);
}

StripIo ReadWindow::get(uint64_t offset, uint64_t count, FarPtr* at) {
  if (count > UINT32_MAX || offset > file_size_ || count > file_size_ - offset)
    return StripIo::kFailed;
  bool ahead = offset >= next_;
  next_ = offset + count;
  if (offset >= start_ && offset + count <= start_ + held_ && block_) {
    *at = block_ + (offset - start_);
    return StripIo::kOk;
  }
  uint64_t wanted = ahead ? std::min<uint64_t>(std::max<uint64_t>(count, kStripIoBytes),
                                               file_size_ - offset)
                          : count;
  uint64_t needed = std::max<uint64_t>(count, 1);
  if (capacity_ < needed || (capacity_ < wanted && capacity_ < kStripIoBytes)) {
    StripIo r = renew(&block_, &capacity_, std::max(wanted, needed), needed);
    if (r != StripIo::kOk) return r;
  }
  wanted = std::min(wanted, capacity_);
  held_ = 0;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return StripIo::kFailed;
  int64_t got = EmmRead(fd_, static_cast<uint32_t>(wanted), block_);
  if (got < 0 || static_cast<uint64_t>(got) < count) return StripIo::kFailed;
  start_ = offset;
  held_ = static_cast<uint64_t>(got);
  *at = block_;
  return StripIo::kOk;
}

WriteBuffer::~WriteBuffer() {
  if (block_) FarFreeMem(block_);
}

void WriteBuffer::will_write(uint64_t total) {
  // Blocks are set aside in regular files only: on a block device some
  // kernels drop the range's cached pages, dirty ones too, before they
  // look at what is asked.
  struct stat st {};
  end_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? position() + total : 0;
}

// Sets blocks aside for the bytes up to `to`, and ahead of them as far as
// will_write allows. Found page by page as the writes fill them, they cost
// ext4 about a third of the write time, and a rename over an old output
// makes it start writing them out there and then; pieces of a megabyte
// would scatter them over the disk. The size stays as the writes make it.
// After one refusal nothing more is set aside.
void WriteBuffer::set_aside(uint64_t to) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (to <= aside_ || to > end_) return;
  uint64_t from = std::max(aside_, position_);
  uint64_t ahead = std::min(end_, to + kAsideBytes);
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(ahead - from)) != 0)
    end_ = 0;
  else
    aside_ = ahead;
#else
  (void)to;
#endif
}

bool WriteBuffer::flush() {
  if (used_ == 0) return true;
  set_aside(position_ + used_);
  if (EmmWrite(fd_, static_cast<uint32_t>(used_), block_) != static_cast<int64_t>(used_))
    return false;
  position_ += used_;
  used_ = 0;
  return true;
}

StripIo WriteBuffer::reserve(uint64_t count, FarPtr* at) {
  if (count > UINT32_MAX) return StripIo::kNoMemory;
  uint64_t needed = std::max<uint64_t>(count, 1);
  if (used_ + needed > capacity_) {
    if (!flush()) return StripIo::kFailed;
    if (needed > capacity_) {
      StripIo r = renew(&block_, &capacity_, std::max<uint64_t>(needed, kStripIoBytes), needed);
      if (r != StripIo::kOk) return r;
    }
  }
  *at = block_ + used_;
  return StripIo::kOk;
}
