// Block transfer between an open file and far memory, and filling far
// memory. A transfer is one run of read/write calls straight into or out of
// the block, with no buffer in between; interrupted and short transfers are
// continued so that the result is the whole count, the end of the file, or
// a failure.
#include "converter/rw_emm.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int64_t EmmRead(int handle, uint32_t count, FarPtr buffer) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of the file
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t EmmWrite(int handle, uint32_t count, FarPtr buffer) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the caller sees a short count
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

void FMemSet(FarPtr dst, unsigned char value, uint32_t count) {
  if (count != 0) std::memset(dst, value, count);
}
