// Block transfer between a file and far memory.
#pragma once

#include <cstdint>

#include "converter/far/far_memory.h"

/// Reads up to `count` bytes from the file `handle` at its current position
/// into `buffer`; the position advances past them. Returns the bytes read
/// (0 at the end of the file), or -1 when the read fails. Retries short
/// reads, so a smaller count means the end of the file.
int64_t EmmRead(int handle, uint32_t count, FarPtr buffer);

/// Writes `count` bytes from `buffer` to the file `handle` at its current
/// position. Returns the bytes written; anything but `count` means the write
/// failed (disk full, I/O error).
int64_t EmmWrite(int handle, uint32_t count, FarPtr buffer);
