// Any bytes given to explode: a result from 0 to 4, never a crash, and the
// same result and output however the input is cut into reads.
#include <cstdlib>
#include <vector>

#include "platform/dcl/dcl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> packed(data, size);
  std::vector<std::uint8_t> whole, pieces;
  unsigned result = dcl::explode_memory(packed, whole);
  if (result > dcl::kExplodeCorrupt) std::abort();
  // Reads of 5 bytes: the first read still gives more than 4 when the
  // input has them, so only a short input may differ (it gives 3 both ways).
  unsigned again = dcl::explode_memory(packed, pieces, 5);
  if (again != result || pieces != whole) std::abort();
  return 0;
}
