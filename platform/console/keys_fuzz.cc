// Fuzz target: the key translation on arbitrary terminal input, fed in the
// pieces a terminal may deliver. Every call must take at least one byte and
// no more than it was given, and yield only codes DOS's keyboard can give
// (a 0 is always followed by a scan code).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/console/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pending;
  std::string codes;
  for (size_t i = 0; i < size; ++i) {
    pending += char(data[i]);
    bool complete = (data[i] & 1) != 0 || i + 1 == size;  // a pause, or the end
    while (!pending.empty()) {
      size_t taken = con::translate_key(pending, complete, codes);
      if (taken > pending.size()) std::abort();
      if (taken == 0) {
        if (complete) std::abort();
        break;
      }
      pending.erase(0, taken);
    }
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == '\0') {
      if (i + 1 == codes.size() || codes[i + 1] == '\0') std::abort();
      ++i;
    }
  }
  return 0;
}
