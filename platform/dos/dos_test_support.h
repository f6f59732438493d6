// What tests of the layer (and of the programs on it) may do that programs
// do not: read the drive map again, and replace the host.
#pragma once

#include "platform/dos/host.h"

namespace dos::testing {

/// Forgets the drive table, so that the next call reads the environment
/// and the working folder again (as init() does at program start).
void reset();

}  // namespace dos::testing
