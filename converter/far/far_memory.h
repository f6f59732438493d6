// Far memory: the blocks the converter's codecs and pipeline work in.
//
// On this system a far block is heap memory and a far address a plain
// pointer; sizes are 32-bit. The allocator still counts 16-byte paragraphs
// against a budget (unlimited in the program, settable by tests), so that
// running out of memory behaves the same way at the same sizes. Blocks may
// be taken and given back on any thread.
#pragma once

#include <cstdint>

using FarPtr = unsigned char*;

/// A new block of at least `size` bytes (rounded up to whole paragraphs),
/// or null when the budget cannot supply it. A size of 0 gives null and
/// takes nothing from the budget. Contents are unspecified.
FarPtr FarAllocMem(uint32_t size);

/// Releases a block from FarAllocMem. 0 when freed, -1 for a null address.
int FarFreeMem(FarPtr block);

/// Test seam: the paragraphs the allocator may still hand out. The program
/// never sets it (the budget is unlimited); tests set it to reproduce low
/// memory. far_mem_set_budget(-1) makes it unlimited again.
void far_mem_set_budget(int64_t paragraphs);
int64_t far_mem_paragraphs_free();
