// Block transfer between an open file and far memory. A transfer is one run of read/write calls straight into or out of
// the block, with no buffer in between; interrupted and short transfers are
// continued so that the result is the whole count, the end of the file, or
// a failure.
#include "converter/far/rw_emm.h"

#include "platform/full_io.h"

int64_t EmmRead(int handle, uint32_t count, FarPtr buffer) {
  int error = 0;
  std::size_t done = full_io::read_all(handle, buffer, count, &error);
  return error != 0 ? -1 : static_cast<int64_t>(done);
}

int64_t EmmWrite(int handle, uint32_t count, FarPtr buffer) {
  // A failure shows as a short count.
  return static_cast<int64_t>(full_io::write_all(handle, buffer, count));
}
